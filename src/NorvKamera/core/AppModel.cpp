// Construction: the components in their fixed order, the settings loaded without a push, the
// callbacks between the components; and the Qt forms of the published fields.

#include "NorvKamera/core/AppModel.h"

#include <algorithm>
#include <system_error>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTimer>
#include <QVariantMap>

#include "NorvFeedbackKit/FeedbackAppEvents.h"
#include "NorvFeedbackKit/FeedbackStore.h"
#include "base/Paths.h"
#include "NorvKamera/backgrounds/CloudImageModel.h"
#include "NorvKamera/backgrounds/LocalImageModel.h"
#include "NorvKamera/camera/CameraBackends.h"
#include "NorvKamera/camera/CameraCapture.h"
#include "NorvKamera/camera/CameraServiceRestart.h"
#include "NorvKamera/camera/CameraWatch.h"
#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/camera/PreviewHub.h"
#include "NorvKamera/camera/SystemEffectsWatch.h"
#include "NorvKamera/core/AppVersion.h"
#include "NorvKamera/core/QmlAlerts.h"
#include "NorvKamera/core/SettingsStore.h"
#include "NorvKamera/core/SettingsWriter.h"
#include "NorvKamera/core/SupportFolder.h"
#include "NorvKamera/core/WakeWatch.h"
#include "NorvKamera/setup/AppLocation.h"
#include "NorvKamera/interpreter/ZudadavizerSteuerung.h"
#include "NorvKamera/microphone/LoginSession.h"
#include "NorvKamera/microphone/MicrophoneAccess.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/packs/Sprachpakete.h"
#include "NorvKamera/panel/MirrorPanel.h"
#include "NorvKamera/panel/PanelController.h"
#include "NorvKamera/setup/ExtensionInstaller.h"
#include "NorvKamera/interpreter/Zudadavizer.h"
#include "NorvKamera/sharing/AppModelTeilen.h"
#include "NorvKamera/sharing/TeilenAnbieter.h"
#include "NorvKamera/sharing/TeilenSteuerung.h"
#include "NorvKamera/sharing/TeilenVerbindung.h"
#include "NorvKamera/transcript/TranskriptSchild.h"
#include "NorvKamera/transcript/TranskriptSteuerung.h"
#include "NorvUpdateKit/UpdateAlerts.h"
#include "NorvUpdateKit/UpdateChecker.h"
#include "NorvUpdateKit/UpdateTermination.h"
#include "NorvUpdateKit/views/NorvUpdateWindowPresenter.h"
#include "platform/ui/QuickFilePicker.h"
#include "base/HostClock.h"
#include "base/MainQueue.h"
#include "base/UserDefaults.h"
#include "platform/pipewire/LivePipeWireGraph.h"

namespace tessora {
namespace {

// Static storage lets the model and the parts made here keep a plain pointer to it; it stands in
// wherever `Bauteile::clock` is null.
const base::SystemClock systemClock;

// Holds what `setSharedArguments` stored until the first `shared()` copies it into the model's
// parts. A function-local static is built on first use, so it does not depend on the order in
// which globals are initialised.
std::vector<std::string>& sharedArguments() {
    static std::vector<std::string> arguments;
    return arguments;
}

// Returns the pointer by reference so that `setSharedEngine` can assign through it. It stays null
// until then, and a null engine makes `Bauteile::real` leave out the dialogs and the update
// window.
QQmlEngine*& sharedEngine() {
    static QQmlEngine* engine = nullptr;
    return engine;
}

// An unknown program path becomes an empty one rather than an error. The constructor takes an
// empty `executable` as not given and asks here once more.
std::filesystem::path runningExecutable() {
    auto path = base::Paths::runningProgram();
    return path ? std::move(*path) : std::filesystem::path();
}

// No text and an empty text look alike to QML: for the error properties built on this, an empty
// string means that there is no error.
QString optionalText(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text) : QString();
}

}  // namespace

AppModel::Bauteile AppModel::Bauteile::real(std::vector<std::string> arguments,
                                            QQmlEngine* engine) {
    Bauteile teile;
    teile.cameras = systemCameras();
    teile.defaults = std::shared_ptr<base::UserDefaults>(new base::UserDefaults(base::UserDefaults::openStandard()));
    teile.clock = &systemClock;
    QDBusConnection bus = QDBusConnection::systemBus();
    // `QDBusConnection` is a handle, so the copy refers to the same connection. Without a
    // connection the pointer stays null, and the constructor then gives the microphone no login
    // session.
    if (bus.isConnected()) teile.systemBus = std::make_shared<QDBusConnection>(bus);
    // hot keys: the portal's session bus
    if (QDBusConnection session = QDBusConnection::sessionBus(); session.isConnected())
        teile.sessionBus = std::make_shared<QDBusConnection>(session);
    teile.microphoneGraph = std::make_shared<platform::LivePipeWireGraph>();
    teile.arguments = std::move(arguments);
    teile.installPrefix = tessora::installPrefix();
    teile.executable = runningExecutable();
    // Removal, alerts: the Qt Quick dialogs
    if (engine != nullptr) {
        // These three take the engine by reference, hence the null check around them. Without an
        // engine the pointers stay empty, which the rest of the model must expect.
        teile.alerts = std::make_shared<QmlAlerts>(*engine);
        teile.filePicker = std::make_shared<platform::QuickFilePicker>(*engine);
        // Update check: the update window, and quit once the download has opened
        teile.updatePresenter =
            std::make_shared<update::NorvUpdateWindowPresenter>(*engine, /*quitsAfterDownload=*/true);
    }
    teile.updateBaseURL = update::UpdateAPIClient::productionBaseURL();
    return teile;
}

// The first call fixes everything: it reads the stored arguments and engine once, inside the
// static's initialiser. Calling `setSharedArguments` or `setSharedEngine` afterwards changes the
// stored values but not the model that already exists.
AppModel& AppModel::shared() {
    // Never released: the model lives as long as the process.
    static AppModel* const instance =
        new AppModel(Bauteile::real(sharedArguments(), sharedEngine()));
    return *instance;
}

void AppModel::setSharedArguments(std::vector<std::string> arguments) {
    sharedArguments() = std::move(arguments);
}

// Only the address is kept, so the engine must still exist when the first `shared()` uses it.
void AppModel::setSharedEngine(QQmlEngine& engine) { sharedEngine() = &engine; }

// The initialisers run in the order of the member declarations: the main queue first, because
// later components get a pointer or reference to it, then `m_bauteile`, which the defaults, clock
// and arguments are taken from. Moving those declarations in the header would make the fallbacks
// read parts that do not exist yet.
AppModel::AppModel(Bauteile bauteile, QObject* parent)
    : QObject(parent),
      m_mainQueue(std::make_unique<base::MainQueue>()),
      m_bauteile(std::move(bauteile)),
      m_defaults(m_bauteile.defaults ? m_bauteile.defaults
                                     : std::shared_ptr<base::UserDefaults>(new base::UserDefaults(
                                           base::UserDefaults::openStandard()))),
      m_clock(m_bauteile.clock ? m_bauteile.clock : &systemClock),
      m_arguments(m_bauteile.arguments) {
    // Needs `m_clock`, which is set by now. It gives `awaySince()` a real time even before the
    // privacy mode has ever gone to away.
    m_awaySince = wallNow();
    // `Bauteile::real` has filled these in already; the fallbacks are for parts put together by
    // hand. The executable must be settled before the location check below reads it.
    if (!m_bauteile.cameras) m_bauteile.cameras = systemCameras();
    if (m_bauteile.executable.empty()) m_bauteile.executable = runningExecutable();
    m_inApplications = inApplications(m_bauteile.executable, m_bauteile.installPrefix);

    m_installer = std::make_unique<ExtensionInstaller>();
    // Each step is reported after its component has been made, so the reported names give the
    // creation order. A component moved to another place changes the sequence an `onStep` listener
    // sees.
    step("installer");
    FramePipeline::Options pipelineOptions;
    pipelineOptions.clock = m_clock;
    // Held by `shared_ptr` because the effects callback in `wireComponents` keeps its own
    // reference, and the capture is given the pipeline as its delegate.
    m_pipeline = FramePipeline::create(std::move(pipelineOptions));
    step("pipeline");
    m_preview = std::make_shared<PreviewHub>(*m_mainQueue, *m_clock);
    step("preview");
    // Whether the session is at the screen comes from logind; without a system bus it always is.
    m_microphone = std::make_unique<MicrophonePipeline>(MicrophonePipeline::Services{
        .defaults = *m_defaults,
        .graph = m_bauteile.microphoneGraph ? *m_bauteile.microphoneGraph : MicrophonePipeline::detachedGraph(),
        .access = MicrophoneAccess::production(),
        .console = m_bauteile.systemBus ? std::make_shared<LoginSession>(*m_bauteile.systemBus) : nullptr,
        .ringName = m_bauteile.microphoneRing});
    step("microphone");
    m_localImages =
        std::make_unique<LocalImageModel>(LocalImageModel::Options{.mainQueue = m_mainQueue.get()});
    step("localImages");
    // The cloud image service's address is configuration; none is set yet.
    m_cloudImages = std::make_unique<CloudImageModel>(CloudImageClient{.baseURL = {}, .imageTimeout = 140},
                                                      *m_mainQueue);
    step("cloudImages");
    m_store = std::make_unique<SettingsStore>(*m_defaults, std::string(SettingsStore::standardKey));
    step("store");
    m_mirrorPanel = std::make_unique<MirrorPanel>();
    m_panelController = std::make_unique<PanelController>();
    step("mirrorPanel");
    m_pakete = makeSprachpakete(m_defaults);
    // Packs that come or go change what the interpreter and the transcript can run.
    connect(m_pakete.get(), &Sprachpakete::installiertChanged, this, &AppModel::paketeInstalliert);
    // The controller works on the pack manager by reference. `m_pakete` is declared before
    // `m_zudadavizer` and therefore destroyed after it; keep that order in the header.
    m_zudadavizer = m_bauteile.zudadavizer ? m_bauteile.zudadavizer(*m_pakete)
                                           : std::make_unique<ZudadavizerSteuerung>(*m_pakete);
    step("zudadavizer");
    m_transkript = std::make_unique<TranskriptSteuerung>();
    step("transkript");
    //: Funktion: Mitschrift des Meetings
    m_transkriptSchild = std::make_shared<TranskriptSchild>(
        QCoreApplication::translate("AppModel", "Transkript").toStdString(), 0.06, 0.04, 4.0 / 3);
    step("transkriptSchild");
    // A local copy for the lambda below to capture by value: the provider then shares ownership of
    // the defaults and does not reach back into the model for them.
    const std::shared_ptr<base::UserDefaults> defaults = m_defaults;
    {
        TeilenAnbieter::Umgebung anbieter;
        // The base is worked out from the defaults at each call, not once here, so a value changed
        // later is seen without building the provider again.
        anbieter.basis = [defaults] { return standardBasis(*defaults); };
        anbieter.uhr = m_clock;
        TeilenSteuerung::Dienste dienste;
        dienste.main = m_mainQueue.get();
        dienste.uhr = m_clock;
        m_teilen = std::make_unique<TeilenSteuerung>(
            std::make_shared<TeilenAnbieter>(std::move(anbieter)), *m_defaults, std::move(dienste));
        AppModelTeilen::Umgebung umgebung;
        // These lambdas run later and read the model's state at that moment; the settings are not
        // even loaded yet at this point. They capture `this`, which works because `m_settings` and
        // `m_zudadavizer` are declared before `m_teilenAktionen` and so outlive it.
        umgebung.uebersetztHoeren = [this] {
            const UebersetzenWahl wahl = m_settings.zudadavizerEinstellungen().wahl;
            return wahl.an && wahl.hoerenUebersetzt;
        };
        // Gives a value only if a run exists, that run has a `Zudadavizer`, and this one is
        // listening. If one of the three is missing the answer is none, which differs from a value
        // holding false.
        umgebung.hoeren = [this]() -> std::optional<AppModelTeilen::Hoeren> {
            ZudadavizerSteuerung::Lauf* lauf = m_zudadavizer->zudadavizer();
            const Zudadavizer* laeuft = lauf ? lauf->zudadavizer() : nullptr;
            if (!laeuft || !laeuft->hoeren()) return std::nullopt;
            return AppModelTeilen::Hoeren{laeuft->hoerenMitAppleStimme()};
        };
        umgebung.programme = [this] { return m_settings.zudadavizerBasis.programme; };
        umgebung.uhr = m_clock;
        m_teilenAktionen =
            std::make_unique<AppModelTeilen>(*m_teilen, *m_mainQueue, std::move(umgebung));
    }
    step("teilen");

    // The first document is pushed by the start sequence, not here.
    m_settings = m_store->load();
    m_settingsWriter = std::make_unique<SettingsWriter>(*m_store);
    step("load");
    // The voice effect is handed over already here, unlike the rest of the document. It has to
    // follow the load, since `activeProfile()` reads `m_settings` and would otherwise give the
    // standard profile for the still empty list.
    m_microphone->setEffect(activeProfile().voice);
    step("effect");

    m_effectsWatch = std::make_unique<SystemEffectsWatch>();
    // The capture is given the pipeline's own queue, so the pipeline must exist first. The
    // delegate is set before anything starts the capture.
    m_capture = CameraCapture::create(m_bauteile.cameras, m_pipeline->queue(), *m_clock, {});
    m_capture->setDelegate(m_pipeline);
    step("capture");
    // Comes last because it sets callbacks on the capture, effects watch and pipeline and connects
    // to the installer; each of them must have been made.
    wireComponents();
}

// Links the components in two chains: the capture names the device to the effects watch, whose
// running state goes to the pipeline; the pipeline sends its pictures to the preview hub and its
// statistics to the model. Runs once, from the constructor.
void AppModel::wireComponents() {
    SystemEffectsWatch* watch = m_effectsWatch.get();
    m_capture->onEffectsDevice = [watch](const std::optional<std::string>& deviceID) {
        watch->watch(deviceID);
    };
    m_effectsWatch->onRunningChange = [pipeline = m_pipeline](bool running) {
        pipeline->setSystemEffect(running);
    };

    // Called on the pipeline queue; the model is touched only back on the main thread.
    QPointer<AppModel> self(this);
    // A plain pointer, used on the pipeline queue. It stays valid because the destructor clears
    // `onStats` on that same queue before the main queue is destroyed.
    base::MainQueue* main = m_mainQueue.get();
    // `self` is only passed along here and tested inside the posted task, on the main thread. The
    // model may be gone by the time the task runs, and the statistics are then dropped.
    m_pipeline->onStats = [self, main](const PipelineStats& stats) {
        main->post([self, stats] {
            if (!self) return;
            // `publish` emits nothing when the statistics equal the last ones, but the two calls
            // after it run for every report.
            self->publish(self->m_stats, stats, &AppModel::statsChanged);
            self->logStats(stats);
            self->updateGestureReactions();
        });
    };
    // The preview callbacks own a share of the hub instead of pointing at the model. The
    // destructor clears only `onStats`, so a pipeline kept alive by a running frame can still call
    // these after the model is gone.
    m_pipeline->onPreview = [preview = m_preview](const SampleBuffer& sample) {
        preview->publish(sample);
    };
    m_pipeline->previewActive = [preview = m_preview] { return preview->hasVisibleLayers(); };
    m_pipeline->onSourcePreview = [preview = m_preview](const base::PixelBuffer& source,
                                                        const cv::Rect2d& crop,
                                                        const std::optional<cv::Rect2d>& face) {
        preview->offerSource(source, crop, face);
    };

    // Views that observe only the model refresh on installer changes too.
    connect(m_installer.get(), &ExtensionInstaller::changed, this, &AppModel::changed);
}

// Stops the sources of work from the outside in: timer, sink, capture, then pipeline, and writes
// the settings at the end. Only afterwards are the members destroyed, in reverse order of
// declaration, with the main queue last.
AppModel::~AppModel() {
    // Null if `start()` never ran, as is the sink below if none was connected.
    if (m_checkTimer) m_checkTimer->stop();
    // An empty function replaces whatever hook is set, so the update kit no longer calls into a
    // model that is being destroyed.
    update::setCloseAppModals({});
    // The sink's reader thread posts to our main queue, which goes with us.
    if (m_sink) m_sink->removeListeners();
    // The capture's session must be idle before the pipeline it delivers to goes.
    m_capture->stop();
    // The empty task is a barrier: `sync` returns once the work queued before it, the stop
    // included, has run on the session queue.
    m_capture->sessionQueue().sync([] {});
    // A frame or tick still running on the pipeline queue may keep the pipeline past us; from
    // here on it reports to nobody.
    m_pipeline->setTicking(false);
    // Cleared on the pipeline queue itself, so that the callback is not replaced while a frame is
    // calling it. The plain pointer in the lambda is enough, because `sync` waits and `m_pipeline`
    // still holds the object.
    m_pipeline->queue().sync([pipeline = m_pipeline.get()] { pipeline->onStats = nullptr; });
    // Writes what is still pending while `m_store`, which the writer works on, exists.
    m_settingsWriter->flush();
}

// Static and given the defaults, so that a pack manager can also be made without a model. A
// missing data folder gives an empty path, and missing resources mean no shipped directory;
// neither stops the construction.
std::unique_ptr<Sprachpakete> AppModel::makeSprachpakete(std::shared_ptr<base::UserDefaults> defaults) {
    PaketAblage ablage;
    ablage.ordner = applicationSupportURL(subfolder::sprachpakete).value_or(std::filesystem::path());
    // The stored copy or the one shipped in share/tessora, whichever checks out and is newer.
    const auto ressourcen = base::Paths::installedResources();
    auto pakete = std::make_unique<Sprachpakete>(
        std::move(ablage), standardPaketQuelle(*defaults), appBuildNumber(),
        ressourcen ? mitgeliefertesVerzeichnis(*ressourcen) : std::nullopt);
    // Moved only now, because `standardPaketQuelle` above still reads through `defaults`; an
    // earlier move would leave that pointer null.
    pakete->einstellungen = std::move(defaults);
    return pakete;
}

void AppModel::step(const char* name) const {
    if (m_bauteile.onStep) m_bauteile.onStep(name);
}

// Posts even when called on the main thread, so the caller finishes before the task runs. The
// `QPointer` is tested when the task's turn comes, and a task for a destroyed model does nothing.
void AppModel::later(std::function<void(AppModel&)> task) {
    QPointer<AppModel> self(this);
    m_mainQueue->post([self, task = std::move(task)] {
        if (self) task(*self);
    });
}

// The check for a living model is wrapped around the task before a scheduler is chosen, so a
// replaced `after` gets the same protection as the main queue. The returned token cancels the
// call.
base::CancelToken AppModel::after(double seconds, std::function<void(AppModel&)> task) {
    QPointer<AppModel> self(this);
    auto run = [self, task = std::move(task)] {
        if (self) task(*self);
    };
    if (m_bauteile.after) return m_bauteile.after(seconds, std::move(run));
    return m_mainQueue->after(seconds, std::move(run));
}

double AppModel::now() const { return m_clock->monotonicSeconds(); }
double AppModel::bootNow() const { return m_clock->bootSeconds(); }
double AppModel::wallNow() const { return m_clock->wallTime(); }

// Compares whole arguments: a search for "--willkommen" does not find "--willkommen=1".
bool AppModel::hasArgument(const std::string& argument) const {
    return std::find(m_arguments.begin(), m_arguments.end(), argument) != m_arguments.end();
}

void AppModel::setSettingsTab(SettingsTab tab) {
    publish(m_settingsTab, tab, &AppModel::settingsTabChanged);
}

void AppModel::setEinfuehrung(Einfuehrung einfuehrung) {
    publish(m_einfuehrung, std::move(einfuehrung), &AppModel::einfuehrungChanged);
}

// The callback is kept as long as the model and is not called here with the present mode; read
// `privacyMode()` for that. There is no way to take an observer off again, so it must not refer to
// something that goes earlier.
void AppModel::observePrivacyMode(std::function<void(PrivacyMode)> onChange) {
    m_privacyObservers.push_back(std::move(onChange));
}

// Qt forms of the published fields.

QVariantList AppModel::cameraList() const {
    // The keys are the names by which QML reaches each entry, so renaming one breaks the views
    // that read it. The list is built anew on each read.
    QVariantList list;
    for (const CameraInfo& camera : m_cameras) {
        list.append(QVariantMap{{"id", QString::fromStdString(camera.id)},
                                {"name", QString::fromStdString(camera.name)},
                                {"external", camera.isExternal}});
    }
    return list;
}

// The variant holds a copy. A reader keeps the old state until it reads the property again, which
// the matching change signal prompts.
QVariant AppModel::settingsValue() const { return QVariant::fromValue(m_settings); }
QVariant AppModel::statsValue() const { return QVariant::fromValue(m_stats); }
QString AppModel::cameraErrorText() const { return optionalText(m_cameraError); }

QString AppModel::inputFormatText() const {
    return m_inputFormat ? QString::fromStdString(m_inputFormat->text()) : QString();
}

QStringList AppModel::consumerList() const {
    QStringList list;
    // These are the consumers as reported, in their order; the names meant for display are in
    // `consumerDisplayNames()`.
    for (const std::string& consumer : m_consumers) list.append(QString::fromStdString(consumer));
    return list;
}

QString AppModel::outputFormatText() const {
    return QString::fromStdString(m_outputFormat.text());
}

QVariant AppModel::einfuehrungValue() const { return QVariant::fromValue(m_einfuehrung); }
QString AppModel::backdropImportErrorText() const { return optionalText(m_backdropImportError); }
QString AppModel::backdropVideoErrorText() const { return optionalText(m_backdropVideoError); }
QString AppModel::bereitstellenFehlerText() const { return optionalText(m_bereitstellenFehler); }
// The variant wraps the `std::optional` itself, so it is valid even without a meeting; a reader
// must look inside instead of testing `isValid()`.
QVariant AppModel::kalenderSitzungValue() const { return QVariant::fromValue(m_kalenderSitzung); }
QVariant AppModel::clipValue() const { return QVariant::fromValue(m_clip); }

}  // namespace tessora
