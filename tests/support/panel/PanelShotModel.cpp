/*
 * Builds an AppModel out of test doubles in a temporary folder and brings it to rest. The
 * constructor first prepares environment, folders, settings and cameras, then fills the parts, and
 * makes the model only after that, so it finds all of them in place. Then it drives the model
 * itself: camera list, greeting of the camera extension, settle(). The destructor takes the model
 * down before the doubles it points to.
 */
#include "support/panel/PanelShotModel.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QCoroTask>

#include "NorvKamera/camera/CameraCapture.h"
#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/camera/capture/FakeCameraBackend.h"
#include "NorvKamera/camera/vcam/FakeExtension.h"
#include "NorvKamera/interpreter/TestVerzeichnis.h"
#include "NorvKamera/interpreter/ZudadavizerSteuerung.h"
#include "NorvKamera/packs/Sprachpakete.h"
#include "base/HostClock.h"
#include "base/MainQueue.h"
#include "base/UserDefaults.h"
#include "microphone-ring/TestRing.h"
#include "platform/FakePipeWireGraph.h"
#include "support/interpreter/SteuerungsProbe.h"

namespace tessora::test {

namespace {

// Takes no frames and never finishes: a shot shows the recording as it stands.
class StillRecorder final : public ClipRecorder {
public:
    void append(const base::PixelBuffer&, bool, double) override {}
    void startAudio() override {}
    // The callback is dropped, so no outcome ever arrives and a clip cannot move on by itself.
    void finish(std::function<void(Outcome)>) override {}
};

}  // namespace

PanelShotModel::PanelShotModel(Options options, QObject* parent)
    : QObject(parent),
      m_clock(std::make_unique<base::ManualClock>()),
      m_ring(std::make_unique<tessora::testing::TestRingName>()),
      m_graph(std::make_shared<platform::FakePipeWireGraph>()),
      m_laeufe(std::make_shared<LaufBuch>()),
      m_warten(std::make_unique<HandUhr>()) {
    const std::string folder = m_folder.path().toStdString();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
        // The variables hold for the whole process, so another model made later points them at its
        // own folder.
        std::filesystem::create_directories(folder + "/" + name);
        ::setenv(name, (folder + "/" + name).c_str(), 1);
    }
    // A capture the microphone starts finds no daemon: it fails, and never reaches the user's
    // audio.
    ::setenv("PIPEWIRE_REMOTE", "tessora-shot-kein-daemon", 1);
    std::filesystem::create_directories(folder + "/prefix/bin");
    // Gives the executable path named in the parts below a file that exists.
    std::ofstream(folder + "/prefix/bin/Tessora").put('\n');
    // Without a sink the model gets this empty directory to look in, and so finds no camera
    // extension.
    std::filesystem::create_directories(folder + "/sink");

    std::shared_ptr<base::UserDefaults> defaults{new base::UserDefaults(base::UserDefaults::inMemory())};
    if (options.settings) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(options.settings->data());
        (void)defaults->setData("settings.v1", base::ByteView(bytes, options.settings->size()));
    }
    auto cameras = std::make_shared<tessora::testing::FakeCameraBackend>();
    for (const Camera& camera : options.cameras) {
        CameraDescription description;
        description.id = camera.id;
        description.name = camera.name;
        description.formats = {tessora::testing::fakeFormat(1280, 720, 30)};
        cameras->add(description);
    }

    AppModel::Bauteile teile;
    teile.cameras = cameras;
    teile.defaults = defaults;
    // A bare pointer: m_clock is declared before m_model and therefore outlives it.
    teile.clock = m_clock.get();
    if (options.sink) {
        m_extension = std::make_unique<FakeExtension>();
        teile.sink = m_extension->options();
    } else {
        teile.sink.socketDirectory = folder + "/sink";
    }
    // `packs` is copied because the options end with the constructor. Unset leaves the packs as
    // the model made them, false gives the test catalogue with nothing installed, and true
    // installs every pack of it.
    teile.zudadavizer = [this, packs = options.interpreterPacks](Sprachpakete& pakete) {
        if (packs) {
            pakete.verzeichnis = testVerzeichnis();
            if (*packs) installiereAlle(pakete);
        }
        ZudadavizerSteuerung::Dienste dienste;
        // The same book that interpreterRuns() returns, so a fixture can set the next start to
        // fail.
        dienste.lauf = probeFabrik(m_laeufe);
        // Nothing here moves this waiter's time, so a delay the controller asks for does not run
        // out during a shot.
        dienste.warte = m_warten->warten();
        dienste.helfer = "/nirgends/helfer";
        auto steuerung = std::make_unique<ZudadavizerSteuerung>(pakete, std::move(dienste));
        // No platform speech data: the check answers at once and never asks the system.
        steuerung->applePruefer = [](std::string, std::string)
            -> QCoro::Task<AppleSprachdaten::Stand> { co_return AppleSprachdaten::Stand::nicht; };
        return steuerung;
    };
    teile.clipRecorder = [](const std::filesystem::path&, std::int64_t, std::int64_t,
                            std::int64_t, ClipAudioTap*, bool) -> std::shared_ptr<ClipRecorder> {
        return std::make_shared<StillRecorder>();
    };
    // The request is never answered, so no late reply changes the shot; cameraAuthorised below
    // already says yes.
    teile.cameraAccess = [](std::function<void(bool)>) {};
    teile.cameraAuthorised = [] { return true; };
    teile.installPrefix = folder + "/prefix";
    teile.executable = folder + "/prefix/bin/Tessora";
    // A shot is one moment: nothing delayed ever runs.
    teile.after = [](double, std::function<void()>) { return base::CancelToken(); };
    teile.microphoneRing = m_ring->str();
    teile.microphoneGraph = m_graph;
    teile.afterQuit = [](const std::string&) {};
    teile.clearTicketKeys = []() -> std::optional<std::string> { return std::nullopt; };
    m_model = std::make_unique<AppModel>(std::move(teile));

    if (!options.cameras.empty()) m_model->updateCameraList();
    if (options.sink) {
        // The greeting is laid down before the model looks for the camera, and the wait comes
        // last, when there is a look to wait for.
        m_extension->greet({ourDevice(), *options.sink});
        m_model->pruefeKamera("Aufnahme");
        m_extension->waitGreeted();
    }
    settle();
}

PanelShotModel::~PanelShotModel() {
    // The model goes while clock, graph, book and waiter still exist. The drain then runs what it
    // left on the main queue, before the members are destroyed.
    m_model.reset();
    base::MainQueue::drain();
}

// The same folder the constructor put into XDG_DATA_HOME.
std::filesystem::path PanelShotModel::dataHome() const {
    return std::filesystem::path(m_folder.path().toStdString()) / "XDG_DATA_HOME";
}

// An empty sync returns once the work queued before it is done. Work hops between queues, hence
// the rounds: a main task that posts to the capture queue, which posts back to main, is finished
// by the second round's drain. The last drain takes what the final round sent to main. The number
// of rounds is fixed, so a longer chain is not waited for.
void PanelShotModel::settle() {
    for (int round = 0; round < 3; ++round) {
        base::MainQueue::drain();
        m_model->capture().sessionQueue().sync([] {});
        m_model->pipeline().queue().sync([] {});
    }
    base::MainQueue::drain();
}

}  // namespace tessora::test
