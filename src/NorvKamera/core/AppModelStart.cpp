// The start sequence, the camera and wake observers, the hot keys, the tour after the first
// extension check, and the diagnostics of every statistics push.

#include <cmath>
#include <cstdio>

#include <QDBusConnection>
#include <QTimer>

#include "NorvEndpoints/NorvProduct.h"
#include "NorvFeedbackKit/FeedbackAppEvents.h"
#include "NorvFeedbackKit/FeedbackClient.h"
#include "NorvFeedbackKit/FeedbackHistory.h"
#include "NorvFeedbackKit/FeedbackPathMonitor.h"
#include "NorvFeedbackKit/FeedbackStore.h"
#include "NorvFeedbackKit/FeedbackTokenStoring.h"
#include "NorvKamera/core/FeedbackTriggers.h"
#include "NorvKamera/camera/CameraCapture.h"
#include "NorvKamera/camera/CameraWatch.h"
#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/camera/SystemEffectsWatch.h"
#include "NorvKamera/camera/UVCController.h"
#include "NorvKamera/core/Alerts.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/core/AppVersion.h"
#include "NorvKamera/core/CameraAccess.h"
#include "NorvKamera/core/LoginItem.h"
#include "NorvKamera/core/WakeWatch.h"
#include "NorvKamera/interpreter/ZudadavizerSteuerung.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/setup/ExtensionInstaller.h"
#include "NorvKamera/setup/SetupGuide.h"
#include "NorvKamera/sharing/MithoerenFenster.h"
#include "NorvKamera/sharing/TeilenAnbieter.h"
#include "NorvKamera/sharing/TeilenSteuerung.h"
#include "NorvKamera/transcript/TranskriptSteuerung.h"
#include "NorvKamera/core/ProductInfo.h"
#include "NorvKamera/core/UpdateAlertsAdapter.h"
#include "NorvKamera/transcript/TranskriptEinstellungen.h"
#include "NorvUpdateKit/AlertUpdatePresenter.h"
#include "NorvUpdateKit/UpdateChecker.h"
#include "NorvUpdateKit/UpdateTermination.h"
#include "base/Log.h"
#include "base/MainQueue.h"
#include "base/UserDefaults.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "model"};

// Formats with one digit after the point: 12.34 becomes "12.3". snprintf cuts at the buffer's 64
// bytes, so a huge value is shortened instead of written past the end.
std::string oneDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

// Brings the model up once; a second call returns at the flag. The order matters in places: the
// installer's signal is connected before its state is read, the update checker exists before its
// first check is queued, and the interpreter's hooks are set before it is first matched to the
// settings.
void AppModel::start() {
    if (m_started) return;
    m_started = true;
    // Callbacks below may run after the model is gone. The guarded pointer turns null when the
    // model is destroyed, and the callbacks that capture it test it first.
    QPointer<AppModel> self(this);

    applyBackdrop();
    step("updateCameraList");
    updateCameraList();

    step("cameraWatch");
    m_cameraWatch = std::make_unique<CameraWatch>();
    m_cameraWatch->onCameraRemoved = [](const std::string& cameraID) {
        UVCController::shared().forget(cameraID);
    };
    m_cameraWatch->onCamerasChanged = [self] {
        if (self) self->cameraConnectionChanged();
    };

    step("refresh");
    m_installer->refresh([self] {
        if (self) self->afterExtensionRefresh();
    });
    step("pruefeKamera");
    pruefeKamera("Start");

    step("checkTimer");
    m_checkTimer = new QTimer(this);
    // The interval is given in seconds and the timer wants milliseconds: 2.5 becomes 2500.
    // Rounding keeps a product just below a whole number from losing a millisecond in the cast.
    m_checkTimer->setInterval(static_cast<int>(std::lround(m_bauteile.checkInterval * 1000)));
    connect(m_checkTimer, &QTimer::timeout, this, [self] {
        if (self) self->pruefeKamera("Takt");
    });
    m_checkTimer->start();

    step("installerState");
    connect(m_installer.get(), &ExtensionInstaller::stateChanged, this, &AppModel::onInstallerState);
    // Called once by hand, because a state reached before the connection sends no signal any more.
    onInstallerState();

    if (hasArgument("--willkommen")) {
        step("willkommen");
        // Shown regardless of the stored flags. The tour is set before the window is asked for,
        // since an opener already present runs at once. afterExtensionRefresh returns early with
        // the same argument, so it does not replace this tour.
        setEinfuehrung(Einfuehrung::voll());
        openWelcome();
    }

    step("hotKeys");
    m_hotKeys = std::make_unique<HotKeyCenter>(
        [self](HotKeyCenter::Action action) {
            if (self) self->handleHotKey(action);
        },
        m_bauteile.sessionBus);

    step("wakeWatch");
    std::optional<QDBusConnection> bus;
    if (m_bauteile.systemBus) bus = *m_bauteile.systemBus;
    m_wakeWatch = std::make_unique<WakeWatch>(bus);
    m_wakeWatch->onWake = [self] {
        if (!self) return;
        self->afterWake();
        Q_EMIT self->feedbackEvents().woke();
    };

    step("loginItemOffer");
    if (LoginItem::migrateLoginItemOffer(*m_defaults, m_settings.loginItemAnswered))
        setLoginItem(false);

    step("updateChecker");
    // Has to run before the queued check below, which uses m_updateChecker without a test.
    startUpdateChecker();
    feedback::FeedbackConfiguration feedbackConfiguration;
    feedbackConfiguration.productID = "tessora";
    feedbackConfiguration.clientHeaderValue = "linux";
    feedbackConfiguration.channel = "direct";
    feedbackConfiguration.productName = "Tessora";
    feedbackConfiguration.checksForReplies = true;
    feedbackConfiguration.replyCheckInterval = 10800;
    // The triggers and the store share one event object; feedbackEvents creates it on first use.
    m_feedbackTriggers = std::make_unique<FeedbackTriggers>(feedbackEvents());
    feedback::FeedbackStoreServices feedbackServices{
        .clock = *m_clock, .scheduler = *m_mainQueue, .defaults = *m_defaults,
        .appEvents = &feedbackEvents()};
    feedbackServices.historyFile = m_bauteile.feedbackHistoryFile;
    feedbackServices.tokens = m_bauteile.feedbackTokens;
    if (m_bauteile.feedbackConnectivity) {
        feedbackServices.connectivity = m_bauteile.feedbackConnectivity();
    } else {
        // Without the system bus the monitor says so once and counts as online.
        feedbackServices.connectivity = std::make_unique<feedback::FeedbackPathMonitor>(
            m_bauteile.systemBus ? *m_bauteile.systemBus : QDBusConnection(QStringLiteral("tessora-no-bus")),
            *m_mainQueue);
    }
    m_feedbackStore = std::make_unique<feedback::FeedbackStore>(std::move(feedbackConfiguration),
                                                                std::move(feedbackServices));
    m_feedbackStore->startCheckingForReplies();
    // Once per launch; the outcome is only logged by the checker.
    later([](AppModel& model) { (void)model.m_updateChecker->checkForUpdateIfNeeded(); });

    step("microphone");
    m_microphone->start(*this);

    step("updateHooks");
    // Ahead of zudadavizerAbgleichen below, so the interpreter has its hook, distributor and
    // sharing provider when start first matches it. The terms are sent by hand because
    // applySettings sends them only when they differ from a replaced document.
    installUpdateHooks();
    begriffeSenden();

    step("transcriptHooks");
    m_zudadavizer->onLauf = [self] {
        if (self) self->aktualisiereTranskript();
    };
    // Only a real change of the transcript's state re-draws the badge, and always from a later
    // turn of the main queue.
    auto letzte = std::make_shared<std::optional<TranskriptSteuerung::Lage>>(m_transkript->lage());
    // The last state sits behind a shared pointer, since a plain captured copy would be read-only
    // in the lambda. It starts with the current state, so even the first signal is ignored if it
    // brings nothing new.
    connect(m_transkript.get(), &TranskriptSteuerung::lageChanged, this, [self, letzte] {
        if (!self) return;
        const TranskriptSteuerung::Lage& lage = self->m_transkript->lage();
        if (*letzte == lage) return;
        *letzte = lage;
        self->later([](AppModel& model) { model.updateTranscriptSign(); });
    });

    zudadavizerAbgleichen();
    applyPipelineConfig();

    step("cameraAccess");
    auto answer = [self](bool granted) {
        if (self) self->onCameraAccess(granted);
    };
    if (m_bauteile.cameraAccess) {
        m_bauteile.cameraAccess(std::move(answer));
    } else {
        CameraAccess::request(m_capture->sessionQueue(), *m_mainQueue, std::move(answer));
    }
}

void AppModel::installUpdateHooks() {
    QPointer<AppModel> self(this);
    m_zudadavizer->nachPruefung = [self] {
        if (self) self->zudadavizerAbgleichen();
    };
    m_zudadavizer->transkript = m_transkript->verteiler();
    m_zudadavizer->teilen = m_teilen->anbieter();
    m_teilen->fensterZeigen = [self] {
        if (self) MithoerenFenster::shared().zeigen(*self);
    };
}

// Makes two separate decisions: whether to activate the extension, and which tour to show. The
// kind is read once before the activation; setupGuide reads the installer's state afresh
// afterwards.
void AppModel::afterExtensionRefresh() {
    using Kind = ExtensionInstaller::State::Kind;
    const Kind kind = m_installer->state().kind;
    // An extension that is not installed or is being removed is left alone unless the setup was
    // requested; every other kind, including failed, activates. So notInstalled with
    // cameraSetupRequested false does nothing, and with true it activates.
    if ((kind != Kind::notInstalled && kind != Kind::removedAfterReboot) ||
        m_settings.cameraSetupRequested)
        m_installer->activate();
    if (hasArgument("--willkommen")) return;

    Einfuehrung tour;
    // Two tours with a flag each. Without a ready camera the full tour opens unless welcomeShown
    // is set, and this method does not set it. With a ready camera the tour after the setup opens
    // unless einfuehrungGesehen is set, which einfuehrungBeenden also does, so ending the full
    // tour rules out the second one.
    if (setupGuide().camera.kind != SetupGuide::CameraNeed::Kind::done) {
        if (m_settings.welcomeShown) return;
        tour = Einfuehrung::voll();
    } else {
        if (m_settings.einfuehrungGesehen) return;
        AppSettings settings = m_settings;
        // Stored before the window is asked for, so this tour is offered once even if the
        // application ends while it is open.
        settings.einfuehrungGesehen = true;
        setSettings(std::move(settings));
        tour = Einfuehrung::nachEinrichtung();
    }
    tour.index = 0;
    setEinfuehrung(std::move(tour));
    openWelcome();
}

void AppModel::cameraConnectionChanged(const std::optional<std::string>& removedID) {
    if (removedID) UVCController::shared().forget(*removedID);
    updateCameraList();
    pruefeKamera("Kameraliste");
}

void AppModel::handleHotKey(HotKeyCenter::Action action) {
    using Action = HotKeyCenter::Action;
    // The same key leads back to live, another key switches across directly: away followed by the
    // black key gives black, and the black key again gives live.
    const auto toggle = [this](PrivacyMode mode) {
        setPrivacy(m_privacy == mode ? PrivacyMode::live : mode);
    };
    switch (action) {
    case Action::togglePrivacy:
        toggle(PrivacyMode::away);
        break;
    case Action::toggleBlack:
        toggle(PrivacyMode::black);
        break;
    case Action::toggleFreeze:
        toggle(PrivacyMode::frozen);
        break;
    case Action::toggleAutoFraming: {
        Profile profile = activeProfile();
        // The manual frame and the automatic zoom are kept in the profile beside the framing, so
        // each switch takes up the stored value. Any kind other than automatic turns into
        // automatic.
        profile.framing = profile.framing.kind() == FramingMode::Kind::automatic
                              ? FramingMode::manual(profile.manualFrame)
                              : FramingMode::automatic(profile.autoZoom);
        setActiveProfile(std::move(profile));
        break;
    }
    case Action::nextProfile: {
        const auto& profiles = m_settings.profiles;
        if (profiles.empty()) break;
        // Wraps around: of three profiles, index 2 gives (2 + 1) % 3 = 0. With a single profile
        // the next one is itself. The test for an empty list above also keeps the modulo from
        // dividing by zero.
        const std::size_t next = (m_settings.activeProfileIndex() + 1) % profiles.size();
        // The copy stays valid if the activation replaces m_settings, which owns the list that
        // profiles refers to.
        activateProfile(Profile(profiles[next]));
        break;
    }
    case Action::toggleClip:
        toggleClip();
        break;
    }
}

feedback::FeedbackAppEvents& AppModel::feedbackEvents() {
    if (!m_feedbackEvents) m_feedbackEvents = std::make_unique<feedback::FeedbackAppEvents>();
    return *m_feedbackEvents;
}

void AppModel::afterWake() {
    const std::optional<CameraInfo> camera = selectedCamera();
    if (!camera) return;
    // Every wake writes the stored values again: the camera may have forgotten them.
    step("uvc");
    UVCController::shared().apply(camera->id, cameraSettings().hardware);
}

// Logs the sink's progress against a baseline instead of at every push. A report is due after 60
// seconds, or after 5 if frames were dropped: with the baseline at 100, four drops are held back
// at 103 and reported from 105 on, while without drops the report waits until 160.
void AppModel::logStats(const PipelineStats& stats) {
    if (m_demand < 1) {
        // Without demand the baseline is dropped, so an idle stretch does not count toward the
        // time or totals of the next report.
        m_sinkLog.reset();
        return;
    }
    const double at = now();
    // The first push with demand only sets the baseline, because the counters may already hold
    // frames from earlier.
    if (!m_sinkLog) {
        m_sinkLog = SinkLog{at, stats.sentToSink, stats.droppedAtSink};
        return;
    }
    const double elapsed = at - m_sinkLog->at;
    const std::int64_t dropped = stats.droppedAtSink - m_sinkLog->dropped;
    if (elapsed < 60 && !(elapsed >= 5 && dropped > 0)) return;

    // Sent and dropped are differences to the baseline; the frame rate is the value of this push,
    // cut to a whole number: 29.9 reads as 29.
    log.notice("Senke: %ld gesendet, %ld verworfen in %ld s, %ld fps, läuft %{bool}d",
               stats.sentToSink - m_sinkLog->sent, dropped,
               static_cast<long long>(std::llround(elapsed)),
               static_cast<long long>(std::trunc(stats.fps)), sinkRunning());
    if (stats.background) {
        log.notice("Hintergrund: Kette %{public}s ms je Bild, Maske %{public}s %{public}s ms, "
                   "%ld/s, Alter %ld ms",
                   oneDecimal(stats.processingMs), stats.maskQuality, oneDecimal(stats.maskMs),
                   static_cast<long long>(std::trunc(stats.masksPerSecond)),
                   static_cast<long long>(std::trunc(stats.maskAgeMs)));
    }
    m_sinkLog = SinkLog{at, stats.sentToSink, stats.droppedAtSink};
}

void AppModel::updateGestureReactions() {
    // Linux has no system-wide gesture reactions to switch on, so only support decides.
    const bool on = m_effectsWatch->supported();
    // publish reports whether the value changed, so the line is logged per change and not per
    // call.
    if (!publish(m_gestureReactions, on, &AppModel::gestureReactionsChanged)) return;
    log.notice("Gesteneffekte des Systems für Tessora: %{public}s", on ? "an" : "aus");
}

// The alerts adapter is made first, since the default presenter at the end is built from it.
// Configuration, languages, session and client are collected in between and handed to the checker,
// which is created last.
void AppModel::startUpdateChecker() {
    // The kit's alerts are our questions; a quit after a download first ends those still open.
    m_updateAlerts = std::make_unique<UpdateAlertsAdapter>(m_bauteile.alerts);
    // Held weakly and cleared with the model: the kit keeps it process-wide.
    update::setCloseAppModals([alerts = std::weak_ptr<Alerts>(m_bauteile.alerts)](int returnCode) {
        if (const auto open = alerts.lock()) open->closeAll(returnCode);
    });

    update::UpdateCheckerConfiguration configuration{
        .productID = std::string(NorvProduct::tessora.productID()),
        .currentBuild = appBuildNumber(),
        .checkInterval = 86400,
        .fallbackDownloadURL = ProductInfo::pageURL(NorvProduct::tessora.storeSlug(),
                                                    ProductInfo::appVersionString()),
        .quitAfterDownload = true,
        .lastCheckTimestampKey = "norv_lastUpdateCheckTimestamp",
        .skippedVersionKey = "norv_skippedUpdateVersion",
        .strings = update::UpdateAlertStrings::packageDefault(),
        .skippedBuildKey = "norv_skippedUpdateBuild",
    };
    std::vector<std::string> languages;
    for (const QString& language : TranskriptEinstellungen::bevorzugteSprachen()) {
        languages.push_back(language.toStdString());
    }
    const update::UpdateSession session =
        m_bauteile.updateSession ? *m_bauteile.updateSession : update::UpdateSession::shared();
    update::UpdateAPIClient client(m_bauteile.updateBaseURL, session, std::chrono::seconds(10),
                                   std::move(languages));
    QPointer<AppModel> self(this);
    update::UpdateCheckerServices services{
        .clock = m_clock,
        .openURL = m_bauteile.openURL,
        // Through the normal quit, which finishes a running clip first.
        .terminate = [self] {
            if (self) self->quit();
        },
    };
    m_updateChecker = std::make_unique<update::UpdateChecker>(
        std::move(configuration), std::move(client), *m_defaults,
        m_bauteile.updatePresenter ? m_bauteile.updatePresenter
                                   : std::make_shared<update::AlertUpdatePresenter>(*m_updateAlerts),
        std::move(services));
}

}  // namespace tessora
