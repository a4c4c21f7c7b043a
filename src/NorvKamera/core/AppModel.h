#pragma once
// The application's one model: owns the long-lived components (installer, frame pipeline and
// capture, preview hub, microphone, image models, settings store and writer, mirror panel,
// interpreter, transcript, sharing), holds the published state the tray, panel and windows read,
// and offers the operations they call. Thread: main only; work from other queues hops back
// through mainQueue() holding a QPointer. Construction builds and loads; start() makes things run.
// Nothing throws: failures are published (cameraError, bereitstellenFehler) or logged.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "NorvKamera/camera/CameraInfo.h"
#include "NorvKamera/camera/PipelineStats.h"
#include "NorvKamera/camera/VirtualCameraSink.h"
#include "NorvKamera/core/AppSettings.h"
#include "NorvKamera/core/HotKeyCenter.h"
#include "NorvKamera/core/PrivacyMode.h"
#include "NorvKamera/microphone/PrivacyModeQuelle.h"
#include "NorvKamera/settings-ui/SettingsTab.h"
#include "NorvKamera/setup/Einfuehrung.h"
#include "NorvKamera/setup/ExtensionInstaller.h"
#include "NorvKamera/setup/SetupGuide.h"
#include "base/CancelToken.h"
#include "camera-extension/protocol/StreamFormatSpec.h"

class QDBusConnection;
class QTimer;

namespace tessora {

namespace base {
class Clock;
class MainQueue;
class UserDefaults;
}  // namespace base
namespace platform {
class PipeWireGraph;
}  // namespace platform
namespace feedback {
class FeedbackStore;
}
namespace update {
class UpdateChecker;
}

class CameraBackend;
class CameraCapture;
class CameraServiceRestart;
class CameraWatch;
class CloudImageModel;
class FramePipeline;
class LocalImageModel;
class MicrophonePipeline;
class MirrorPanel;
class PreviewHub;
class SettingsStore;
class SettingsWriter;
class Sprachpakete;
class SystemEffectsWatch;
class TeilenSteuerung;
class TranskriptSchild;
class TranskriptSteuerung;
class Vokabular;
class WakeWatch;
class ZudadavizerSteuerung;
struct PanelStatus;

// Participant names of the running calendar meeting. Least until the calendar reading arrives:
// nothing sets it yet, but the terms push already follows it.
struct KalenderSitzung {
    std::vector<std::string> namen;
    // Wall-clock seconds until which the names apply.
    double bis = 0;

    friend bool operator==(const KalenderSitzung&, const KalenderSitzung&) = default;
};

class AppModel final : public QObject, public PrivacyModeQuelle {
    Q_OBJECT
    Q_PROPERTY(QVariantList cameras READ cameraList NOTIFY camerasChanged)
    Q_PROPERTY(QVariant settings READ settingsValue NOTIFY settingsChanged)
    Q_PROPERTY(QVariant stats READ statsValue NOTIFY statsChanged)
    Q_PROPERTY(QString cameraError READ cameraErrorText NOTIFY cameraErrorChanged)
    Q_PROPERTY(QString inputFormat READ inputFormatText NOTIFY inputFormatChanged)
    Q_PROPERTY(qint64 demand READ demand NOTIFY demandChanged)
    Q_PROPERTY(QStringList consumers READ consumerList NOTIFY consumersChanged)
    Q_PROPERTY(QString outputFormat READ outputFormatText NOTIFY outputFormatChanged)
    Q_PROPERTY(int privacy READ privacyValue NOTIFY privacyChanged)
    Q_PROPERTY(int settingsTab READ settingsTabValue NOTIFY settingsTabChanged)
    Q_PROPERTY(QVariant einfuehrung READ einfuehrungValue NOTIFY einfuehrungChanged)
    Q_PROPERTY(QString backdropImportError READ backdropImportErrorText NOTIFY
                   backdropImportErrorChanged)
    Q_PROPERTY(QString backdropVideoError READ backdropVideoErrorText NOTIFY
                   backdropVideoErrorChanged)
    Q_PROPERTY(bool cameraConnected READ cameraConnected NOTIFY cameraConnectedChanged)
    Q_PROPERTY(bool kameraHaengt READ kameraHaengt NOTIFY kameraHaengtChanged)
    Q_PROPERTY(QString bereitstellenFehler READ bereitstellenFehlerText NOTIFY
                   bereitstellenFehlerChanged)
    Q_PROPERTY(bool figureActive READ figureActive NOTIFY figureActiveChanged)
    Q_PROPERTY(QVariant kalenderSitzung READ kalenderSitzungValue NOTIFY kalenderSitzungChanged)
    Q_PROPERTY(QVariant clip READ clipValue NOTIFY clipChanged)
    Q_PROPERTY(bool uninstallRequested READ uninstallRequested NOTIFY uninstallRequestedChanged)
    Q_PROPERTY(bool gestureReactions READ gestureReactions NOTIFY gestureReactionsChanged)

public:
    // What tests replace; Bauteile::real gives the application's own.
    struct Bauteile {
        // Empty: systemCameras().
        std::shared_ptr<CameraBackend> cameras;
        // Empty: the standard user defaults.
        std::shared_ptr<base::UserDefaults> defaults;
        // Null: the system clocks. Must outlive the model.
        const base::Clock* clock = nullptr;
        // How the camera check finds the virtual camera.
        VirtualCameraSink::Options sink;
        // Builds the interpreter controller over the pack manager; empty: the real runs. A
        // maker rather than the controller's services, so that this header needs no
        // interpreter header.
        std::function<std::unique_ptr<ZudadavizerSteuerung>(Sprachpakete& pakete)> zudadavizer;
        // The camera permission: asks on the session queue and answers on the main queue.
        // Empty: CameraAccess::request.
        std::function<void(std::function<void(bool granted)> answer)> cameraAccess;
        // Whether camera access is granted now (the approval relaunch); empty: CameraAccess.
        std::function<bool()> cameraAuthorised;
        // Null: no system bus (sleep and wake are not followed).
        std::shared_ptr<QDBusConnection> systemBus;
        std::vector<std::string> arguments;
        // The folder the application is installed under, and the running executable.
        std::filesystem::path installPrefix;
        std::filesystem::path executable;
        // Delayed calls on the main queue (the 2 s relaunch, the 0.8 s interpreter delay);
        // empty: MainQueue::after.
        std::function<base::CancelToken(double seconds, std::function<void()> task)> after;
        // The camera check's period in seconds.
        double checkInterval = 3.0;
        // Told each step construction and start take (the component made, the start step) and
        // each push ("camera", "pipeline", "voice", "background", "interpreter", "terms",
        // "transcript", "uvc"); tests read the order.
        std::function<void(const char* step)> onStep;
        // What restarts the camera service (run as `<it> --user restart <unit>`); empty:
        // systemctl. Tests give a script of their own.
        std::string cameraServiceCommand;
        // The microphone ring's shared-memory name; none: the user's own. Tests name one of
        // their own, so that they never open the ring a running app feeds.
        std::optional<std::string> microphoneRing;
        // The PipeWire graph the microphone works on; Bauteile::real gives the live one. Empty: a
        // graph without a daemon, so that tests never reach the user's audio.
        std::shared_ptr<platform::PipeWireGraph> microphoneGraph;

        static Bauteile real(std::vector<std::string> arguments);
    };

    // The clip recording state. Least: it stays idle until clip recording arrives.
    struct ClipState {
        enum class Kind { idle, recording, saving, saved, failed };
        Kind kind = Kind::idle;
        double since = 0;  // recording: wall-clock seconds
        std::filesystem::path file;  // saved
        double seconds = 0;          // saved
        std::string text;            // failed

        friend bool operator==(const ClipState&, const ClipState&) = default;
    };

    explicit AppModel(Bauteile bauteile, QObject* parent = nullptr);
    ~AppModel() override;

    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // The one instance, made with Bauteile::real on first use (main thread).
    static AppModel& shared();
    // The launch arguments shared() hands to Bauteile::real; set before the first shared().
    static void setSharedArguments(std::vector<std::string> arguments);

    // The start sequence; runs once, later calls do nothing.
    void start();
    bool started() const { return m_started; }

    // Published state.
    const std::vector<CameraInfo>& cameras() const { return m_cameras; }
    const AppSettings& settings() const { return m_settings; }
    // Stores the document and pushes what differs from the replaced one, also for an equal one.
    void setSettings(AppSettings settings);
    const PipelineStats& stats() const { return m_stats; }
    const std::optional<std::string>& cameraError() const { return m_cameraError; }
    const std::optional<StreamFormatSpec>& inputFormat() const { return m_inputFormat; }
    std::int64_t demand() const { return m_demand; }
    const std::vector<std::string>& consumers() const { return m_consumers; }
    const StreamFormatSpec& outputFormat() const { return m_outputFormat; }
    PrivacyMode privacy() const { return m_privacy; }
    // Applies the pipeline configuration and the demand; going to away starts the away time.
    void setPrivacy(PrivacyMode mode);
    double awaySince() const { return m_awaySince; }
    SettingsTab settingsTab() const { return m_settingsTab; }
    void setSettingsTab(SettingsTab tab);
    const Einfuehrung& einfuehrung() const { return m_einfuehrung; }
    void setEinfuehrung(Einfuehrung einfuehrung);
    const std::optional<std::string>& backdropImportError() const { return m_backdropImportError; }
    const std::optional<std::string>& backdropVideoError() const { return m_backdropVideoError; }
    bool cameraConnected() const { return m_cameraConnected; }
    bool kameraHaengt() const { return m_kameraHaengt; }
    const std::optional<std::string>& bereitstellenFehler() const { return m_bereitstellenFehler; }
    bool figureActive() const { return m_figureActive; }
    const std::optional<KalenderSitzung>& kalenderSitzung() const { return m_kalenderSitzung; }
    // Runs the terms push when the names or their end changed.
    void setKalenderSitzung(std::optional<KalenderSitzung> sitzung);
    const ClipState& clip() const { return m_clip; }
    bool uninstallRequested() const { return m_uninstallRequested; }
    bool gestureReactions() const { return m_gestureReactions; }

    // The tray icon's symbol without the microphone rule: "video.badge.ellipsis",
    // "pause.rectangle", "video.slash", "video.fill" or "video".
    std::string menuBarSymbol() const;

    // PrivacyModeQuelle: the microphone follows the privacy mode.
    PrivacyMode privacyMode() const override { return m_privacy; }
    void observePrivacyMode(std::function<void(PrivacyMode)> onChange) override;

    // Settings.
    // The profile at activeProfileIndex, or the built-in standard one for an empty list.
    Profile activeProfile() const;
    // Writes it back at activeProfileIndex (an empty list becomes this one profile).
    void setActiveProfile(Profile profile);
    void applySettings(const AppSettings& old);
    void applyPipelineConfig();
    void applyBackdrop();
    void aktualisiereTranskript();
    void updateTranscriptSign();
    // The language packs changed: the interpreter update, then the transcript update.
    void paketeInstalliert();

    // Start sequence, periodic check and diagnostics.
    void afterExtensionRefresh();
    // A camera came or went; `removedID` names a removed camera whose USB controls go.
    void cameraConnectionChanged(const std::optional<std::string>& removedID = std::nullopt);
    void handleHotKey(HotKeyCenter::Action action);
    void afterWake();
    void logStats(const PipelineStats& stats);
    void updateGestureReactions();

    // Camera list, choice and capture restart.
    std::optional<CameraInfo> selectedCamera(const AppSettings& settings) const;
    std::optional<CameraInfo> selectedCamera() const { return selectedCamera(m_settings); }
    // "usb-%04x-%04x-<name>" for a USB camera, else its unique identifier.
    static std::string cameraKey(const CameraInfo& camera);
    CameraSettings cameraSettings() const;
    void setCameraSettings(CameraSettings cameraSettings);
    void selectCamera(const std::string& cameraID);
    bool cameraNeeded() const;
    void restartCapture(bool force);
    void updateCameraList();

    // The virtual camera: check, connection, demand, relaunches.
    void pruefeKamera(const std::string& grund);
    void connectSink(std::shared_ptr<VirtualCameraSink> sink, const std::string& grund);
    void readSinkProperties();
    void updateDemand();
    void updateSink();
    bool sinkRunning() const;
    void relaunchAfterApproval();
    void kameraBereitstellen();
    void kameraEinrichten();
    void kameraEntfernen();
    void onInstallerState();
    // Local users of the camera picture (previews, a running clip); each change updates demand.
    int viewers() const { return m_viewers; }
    void addViewer();
    void removeViewer();

    // Setup state and permission.
    SetupGuide setupGuide() const;
    // The guide's camera step: a connection first, then a camera missing after a swap, then
    // what the installer says.
    static SetupGuide::CameraNeed cameraNeed(bool connected, bool haengt, bool nachBereitstellen,
                                             const ExtensionInstaller::State& state);
    PanelStatus panelStatus() const;
    // The consumers' names as the panel shows them, looked up when the consumers change.
    const std::vector<std::string>& consumerDisplayNames() const { return m_consumerNames; }
    void oeffneSystemeinstellungen();
    void onCameraAccess(bool granted);
    void einfuehrungBeenden();
    void answerLoginItem(bool startAtLogin);
    // The welcome opener; a welcome asked for before it existed opens now, once.
    void setWelcomeOpener(std::function<void()> opener);
    // Opens the welcome window, or keeps the wish until an opener is set.
    void openWelcome();
    void setOpenSettings(std::function<void()> opener);
    void openSettings();

    // Members of later operations, least here (see AppModelLeast.cpp).
    void updateAutoProfile();
    void applyCameraBackground();
    Vokabular aktuelleBegriffe() const;
    void activateProfile(const Profile& profile);
    void startClip();
    void stopClip();
    // False: no clip runs, the quit need not wait; `completion` is then not called.
    bool finishClipBeforeQuit(std::function<void()> completion);
    void relaunch(const std::vector<std::string>& arguments);
    void setLoginItem(bool on);

    // Components.
    ExtensionInstaller& installer() { return *m_installer; }
    FramePipeline& pipeline() { return *m_pipeline; }
    const std::shared_ptr<FramePipeline>& pipelinePtr() const { return m_pipeline; }
    PreviewHub& preview() { return *m_preview; }
    MicrophonePipeline& microphone() { return *m_microphone; }
    LocalImageModel& localImages() { return *m_localImages; }
    CloudImageModel& cloudImages() { return *m_cloudImages; }
    MirrorPanel& mirrorPanel() { return *m_mirrorPanel; }
    Sprachpakete& pakete() { return *m_pakete; }
    ZudadavizerSteuerung& zudadavizer() { return *m_zudadavizer; }
    TranskriptSteuerung& transkript() { return *m_transkript; }
    const std::shared_ptr<TranskriptSchild>& transkriptSchild() const { return m_transkriptSchild; }
    TeilenSteuerung& teilen() { return *m_teilen; }
    CameraCapture& capture() { return *m_capture; }
    const std::shared_ptr<CameraCapture>& capturePtr() const { return m_capture; }
    SystemEffectsWatch& effectsWatch() { return *m_effectsWatch; }
    SettingsWriter& settingsWriter() { return *m_settingsWriter; }
    base::MainQueue& mainQueue() { return *m_mainQueue; }
    const std::shared_ptr<VirtualCameraSink>& sink() const { return m_sink; }
    HotKeyCenter* hotKeys() const { return m_hotKeys.get(); }
    base::UserDefaults& defaults() { return *m_defaults; }
    const std::vector<std::string>& arguments() const { return m_arguments; }
    bool hasArgument(const std::string& argument) const;
    // The camera check's timer, for tests that tick it by hand.
    QTimer* checkTimer() const { return m_checkTimer; }

    // The language-pack manager the interpreter works with.
    static std::unique_ptr<Sprachpakete> makeSprachpakete();

    // Q_PROPERTY forms of the published fields.
    QVariantList cameraList() const;
    QVariant settingsValue() const;
    QVariant statsValue() const;
    QString cameraErrorText() const;
    QString inputFormatText() const;
    QStringList consumerList() const;
    QString outputFormatText() const;
    int privacyValue() const { return static_cast<int>(m_privacy); }
    int settingsTabValue() const { return static_cast<int>(m_settingsTab); }
    QVariant einfuehrungValue() const;
    QString backdropImportErrorText() const;
    QString backdropVideoErrorText() const;
    QString bereitstellenFehlerText() const;
    QVariant kalenderSitzungValue() const;
    QVariant clipValue() const;

Q_SIGNALS:
    // Any published field changed (after its own signal).
    void changed();
    void camerasChanged();
    void settingsChanged();
    void statsChanged();
    void cameraErrorChanged();
    void inputFormatChanged();
    void demandChanged();
    void consumersChanged();
    void outputFormatChanged();
    void privacyChanged();
    void settingsTabChanged();
    void einfuehrungChanged();
    void backdropImportErrorChanged();
    void backdropVideoErrorChanged();
    void cameraConnectedChanged();
    void kameraHaengtChanged();
    void bereitstellenFehlerChanged();
    void figureActiveChanged();
    void kalenderSitzungChanged();
    void clipChanged();
    void uninstallRequestedChanged();
    void gestureReactionsChanged();

private:
    // The reference point of the sink statistics line.
    struct SinkLog {
        double at = 0;  // monotonic seconds
        std::int64_t sent = 0;
        std::int64_t dropped = 0;
    };

    // Sets a published field; on a real change emits its signal, then changed().
    template <class T>
    bool publish(T& field, const std::type_identity_t<T>& value, void (AppModel::*signal)()) {
        if (field == value)
            return false;
        field = value;
        Q_EMIT(this->*signal)();
        Q_EMIT changed();
        return true;
    }
    // Clearing an optional field; reset() rather than assigning an empty one, which gcc 12
    // takes for a read of the string it never holds.
    template <class T>
    bool publish(std::optional<T>& field, std::nullopt_t, void (AppModel::*signal)()) {
        if (!field)
            return false;
        field.reset();
        Q_EMIT(this->*signal)();
        Q_EMIT changed();
        return true;
    }

    void step(const char* name) const;
    // Says once per model, at info level, that a later operation is not there yet.
    void notYetAvailable(unsigned facility, const char* text) const;
    mutable unsigned m_unavailableLogged = 0;

    // Runs `task` on the main queue later, while the model exists.
    void later(std::function<void(AppModel&)> task);
    base::CancelToken after(double seconds, std::function<void(AppModel&)> task);
    double now() const;      // monotonic seconds
    double bootNow() const;  // boot seconds: delays that count a sleep
    double wallNow() const;

    // The interpreter update and the terms push.
    void zudadavizerAbgleichen();
    void begriffeSenden();
    void installUpdateHooks();
    void wireComponents();

    // Declared first: the last thing to go, after every component that posts to it.
    std::unique_ptr<base::MainQueue> m_mainQueue;
    Bauteile m_bauteile;
    std::shared_ptr<base::UserDefaults> m_defaults;
    const base::Clock* m_clock;
    std::vector<std::string> m_arguments;
    // Where the running program lies does not change while it runs: resolved once.
    bool m_inApplications = false;

    // Published fields, in the table's order.
    std::vector<CameraInfo> m_cameras;
    AppSettings m_settings;
    PipelineStats m_stats;
    std::optional<std::string> m_cameraError;
    std::optional<StreamFormatSpec> m_inputFormat;
    std::int64_t m_demand = 0;
    std::vector<std::string> m_consumers;
    // Follows m_consumers (setConsumers): the lookup reads .desktop files, and views read the
    // names on every change of the model, statistics included.
    std::vector<std::string> m_consumerNames;
    StreamFormatSpec m_outputFormat{.width = 1280, .height = 720, .fps = 30};
    PrivacyMode m_privacy = PrivacyMode::live;
    double m_awaySince = 0;  // wall-clock seconds
    SettingsTab m_settingsTab = SettingsTab::general;
    Einfuehrung m_einfuehrung = Einfuehrung::voll();
    std::optional<std::string> m_backdropImportError;
    std::optional<std::string> m_backdropVideoError;

    // Components, in creation order.
    std::unique_ptr<ExtensionInstaller> m_installer;
    std::shared_ptr<FramePipeline> m_pipeline;
    // Shared with the pipeline's preview callbacks, which may run until the pipeline is gone.
    std::shared_ptr<PreviewHub> m_preview;
    std::unique_ptr<MicrophonePipeline> m_microphone;
    std::unique_ptr<LocalImageModel> m_localImages;
    std::unique_ptr<CloudImageModel> m_cloudImages;
    std::unique_ptr<SettingsStore> m_store;
    std::unique_ptr<SettingsWriter> m_settingsWriter;
    std::unique_ptr<MirrorPanel> m_mirrorPanel;
    std::unique_ptr<Sprachpakete> m_pakete;
    std::unique_ptr<ZudadavizerSteuerung> m_zudadavizer;
    std::unique_ptr<TranskriptSteuerung> m_transkript;
    std::shared_ptr<TranskriptSchild> m_transkriptSchild;
    std::unique_ptr<TeilenSteuerung> m_teilen;
    std::unique_ptr<SystemEffectsWatch> m_effectsWatch;
    std::shared_ptr<CameraCapture> m_capture;

    bool m_cameraConnected = false;
    bool m_kameraHaengt = false;
    std::optional<std::string> m_bereitstellenFehler;
    std::unique_ptr<HotKeyCenter> m_hotKeys;
    bool m_welcomePending = false;
    bool m_figureActive = false;
    std::optional<KalenderSitzung> m_kalenderSitzung;
    ClipState m_clip;
    std::function<void()> m_openWelcome;
    std::optional<SinkLog> m_sinkLog;
    std::function<void()> m_openSettings;
    bool m_uninstallRequested = false;
    bool m_gestureReactions = false;

    // Start sequence.
    bool m_started = false;
    QTimer* m_checkTimer = nullptr;
    std::unique_ptr<CameraWatch> m_cameraWatch;
    std::unique_ptr<WakeWatch> m_wakeWatch;
    std::vector<std::function<void(PrivacyMode)>> m_privacyObservers;
    std::unique_ptr<update::UpdateChecker> m_updateChecker;
    std::unique_ptr<feedback::FeedbackStore> m_feedbackStore;

    // --- Camera list and virtual camera (AppModelCamera.cpp, AppModelExtension.cpp) ---
    // The camera and wanted format of the last start request; none while stopped.
    struct Running {
        std::string camera;
        std::optional<StreamFormatSpec> format;
        friend bool operator==(const Running&, const Running&) = default;
    };
    std::optional<Running> m_running;
    // Counts start requests, so a late completion knows whether it is still the newest.
    std::uint64_t m_startRequests = 0;
    // Counts camera list requests; the newest list wins.
    std::uint64_t m_listRequests = 0;
    std::shared_ptr<VirtualCameraSink> m_sink;
    int m_viewers = 0;
    bool m_missingLogged = false;
    std::optional<double> m_activatedAt;     // boot seconds
    bool m_awaitedApproval = false;
    std::optional<double> m_unsichtbarSeit;  // boot seconds
    std::unique_ptr<CameraServiceRestart> m_serviceRestart;
    bool m_bereitstellenLaeuft = false;
    // Stops the capture when a start was asked of it; the error stays.
    void stopCapture();
    void dropSink();
    // Publishes the consumers and looks up their display names once.
    void setConsumers(std::vector<std::string> consumers);
    // --- end of the camera list and virtual camera block ---
};

}  // namespace tessora
