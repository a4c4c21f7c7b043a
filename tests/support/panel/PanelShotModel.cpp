#include "support/panel/PanelShotModel.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QCoroTask>

#include "NorvKamera/camera/CameraCapture.h"
#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/camera/capture/FakeCameraBackend.h"
#include "NorvKamera/camera/vcam/FakeExtension.h"
#include "NorvKamera/interpreter/ZudadavizerSteuerung.h"
#include "NorvKamera/packs/Sprachpakete.h"
#include "base/HostClock.h"
#include "base/MainQueue.h"
#include "base/UserDefaults.h"
#include "microphone-ring/TestRing.h"

namespace tessora::test {

PanelShotModel::PanelShotModel(Options options, QObject* parent)
    : QObject(parent),
      m_clock(std::make_unique<base::ManualClock>()),
      m_ring(std::make_unique<tessora::testing::TestRingName>()) {
    const std::string folder = m_folder.path().toStdString();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
        std::filesystem::create_directories(folder + "/" + name);
        ::setenv(name, (folder + "/" + name).c_str(), 1);
    }
    std::filesystem::create_directories(folder + "/prefix/bin");
    std::ofstream(folder + "/prefix/bin/Tessora").put('\n');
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
    teile.clock = m_clock.get();
    if (options.sink) {
        m_extension = std::make_unique<FakeExtension>();
        teile.sink = m_extension->options();
    } else {
        teile.sink.socketDirectory = folder + "/sink";
    }
    teile.zudadavizer = [](Sprachpakete& pakete) {
        ZudadavizerSteuerung::Dienste dienste;
        dienste.warte = [](double, base::CancelToken) -> QCoro::Task<bool> { co_return false; };
        dienste.helfer = "/nirgends/helfer";
        return std::make_unique<ZudadavizerSteuerung>(pakete, std::move(dienste));
    };
    teile.cameraAccess = [](std::function<void(bool)>) {};
    teile.cameraAuthorised = [] { return true; };
    teile.installPrefix = folder + "/prefix";
    teile.executable = folder + "/prefix/bin/Tessora";
    // A shot is one moment: nothing delayed ever runs.
    teile.after = [](double, std::function<void()>) { return base::CancelToken(); };
    teile.microphoneRing = m_ring->str();
    teile.afterQuit = [](const std::string&) {};
    teile.clearTicketKeys = []() -> std::optional<std::string> { return std::nullopt; };
    m_model = std::make_unique<AppModel>(std::move(teile));

    if (!options.cameras.empty()) m_model->updateCameraList();
    if (options.sink) {
        m_extension->greet({ourDevice(), *options.sink});
        m_model->pruefeKamera("Aufnahme");
        m_extension->waitGreeted();
    }
    settle();
}

PanelShotModel::~PanelShotModel() {
    m_model.reset();
    base::MainQueue::drain();
}

void PanelShotModel::settle() {
    for (int round = 0; round < 3; ++round) {
        base::MainQueue::drain();
        m_model->capture().sessionQueue().sync([] {});
        m_model->pipeline().queue().sync([] {});
    }
    base::MainQueue::drain();
}

}  // namespace tessora::test
