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

#include "CameraFraming/FramingGeometry.h"
#include "NorvKamera/camera/CameraInfo.h"
#include "NorvKamera/camera/ClipRecorder.h"
#include "NorvKamera/camera/PipelineStats.h"
#include "NorvKamera/camera/ReadinessHint.h"
#include "NorvKamera/camera/VirtualCameraSink.h"
#include "NorvKamera/core/AppSettings.h"
#include "NorvKamera/core/HotKeyCenter.h"
#include "NorvKamera/core/PrivacyMode.h"
#include "NorvKamera/microphone/PrivacyModeQuelle.h"
#include "NorvKamera/settings-ui/SettingsTab.h"
#include "NorvKamera/setup/Einfuehrung.h"
#include "NorvKamera/setup/ExtensionInstaller.h"
#include "NorvKamera/setup/SetupGuide.h"
#include "NorvKamera/terms/KalenderSitzung.h"
#include "NorvKamera/terms/KalenderTeilnehmer.h"
#include "base/CancelToken.h"
#include "camera-extension/protocol/StreamFormatSpec.h"

class QDBusConnection;
class QQmlEngine;
class QTimer;

namespace tessora {

namespace base {
class Clock;
class MainQueue;
class UserDefaults;
}  // namespace base
namespace platform {
class FilePicker;
class PipeWireGraph;
}  // namespace platform
namespace feedback {
class FeedbackAppEvents;
class FeedbackConnectivity;
class FeedbackStore;
class FeedbackTokenStoring;
}  // namespace feedback
namespace update {
class UpdateAlerts;
class UpdateChecker;
class UpdatePresenter;
struct UpdateSession;
}  // namespace update

class Alerts;
class CameraBackend;
class CameraCapture;
class CameraServiceRestart;
class CameraWatch;
class CloudImageModel;
class FramePipeline;
class LocalImageModel;
class MicrophonePipeline;
class MirrorPanel;
class PanelController;
class PreviewHub;
class SettingsStore;
class SettingsWriter;
class Sprachpakete;
class SystemEffectsWatch;
class AppModelTeilen;
class TeilenSteuerung;
class TranskriptSchild;
class TranskriptSteuerung;
class Vokabular;
class WakeWatch;
class ZudadavizerSteuerung;
struct PanelStatus;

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

        // --- Profiles, terms and calendar (AppModelProfiles.cpp, AppModelTerms.cpp) ---
        // The calendar as the terms see it; an empty member is the calendar's own
        // (KalenderTeilnehmer, KalenderAuswahl). Tests script access and meetings here.
        struct Kalender {
            std::function<KalenderTeilnehmer::Zugriff()> zugriff;
            std::function<QCoro::Task<bool>()> zugriffAnfragen;
            // The meeting at a wall-clock time.
            std::function<std::optional<KalenderSitzung>(double jetzt)> aktuelleSitzung;
        };
        Kalender kalender;
        // --- end ---
        // --- Framing and clips (AppModelFraming.cpp, AppModelClip.cpp) ---
        // Makes the recorder of a clip (file, output width, height and rate, the microphone's
        // tap, AI content); throws as ClipRecorder::create does. Empty: ClipRecorder::create.
        std::function<std::shared_ptr<ClipRecorder>(const std::filesystem::path& file,
                                                    std::int64_t width, std::int64_t height,
                                                    std::int64_t fps, ClipAudioTap* tap, bool ai)>
            clipRecorder;
        // --- end ---
        // --- Look and interpreter choice (AppModelLook.cpp, AppModelInterpreter.cpp) ---
        // Runs background renderings off the main thread, one at a time; empty: the serial
        // queue "software.ombrelon.tessora.backdrop". Tests collect the tasks and run them.
        std::function<void(std::function<void()> task)> backdropQueue;
        // Draws a background picture of that size from the files in "Hintergründe" (only logo
        // and texts on a clear ground for `overlay`); empty: BackdropRenderer::render. Runs on
        // the backdrop queue.
        std::function<std::optional<QImage>(const Backdrop& backdrop, int width, int height,
                                            bool overlay, const std::optional<QImage>& poster)>
            drawBackdrop;
        // Asks the transcript consent; empty: TranskriptHinweis::zeige.
        std::function<void(std::function<void(std::optional<double> bestaetigt)> antwort)>
            transkriptHinweis;
        // --- end ---
        // --- Removal, alerts, hot keys, feedback window (AppModelRemoval.cpp, ...) ---
        // The modal questions; Bauteile::real gives the Qt Quick dialogs. Empty: every
        // question is answered as closed (knopf -1).
        std::shared_ptr<Alerts> alerts;
        // Open and save dialogs (the mirror menu's background files); Bauteile::real gives Qt
        // Quick's. Empty: no dialog, every pick is cancelled.
        std::shared_ptr<platform::FilePicker> filePicker;
        // Runs shell commands once this process has ended (the relaunch, the removal's
        // clean-up); empty: runAfterQuit. Tests record them.
        std::function<void(const std::string& commands)> afterQuit;
        // Deletes the feedback tickets' tokens, giving the error's text; empty: the Secret
        // Service items of the feedback kit.
        std::function<std::optional<std::string>()> clearTicketKeys;
        // Where the hot keys ask the desktop portal when Qt does not run on X11; null: nowhere
        // (no hot keys), so that tests never bind shortcuts in the user's desktop.
        std::shared_ptr<QDBusConnection> sessionBus;
        // --- end ---
        // --- Feedback store (AppModelStart.cpp) ---
        // The feedback history's file; none: its own place under the data folder.
        std::optional<std::filesystem::path> feedbackHistoryFile;
        // The tickets' tokens; null: the Secret Service.
        std::shared_ptr<feedback::FeedbackTokenStoring> feedbackTokens;
        // Whether the machine is online; empty: NetworkManager on the system bus.
        std::function<std::unique_ptr<feedback::FeedbackConnectivity>()> feedbackConnectivity;
        // --- end ---
        // --- Update check (AppModelStart.cpp) ---
        // Where the update request goes out; null: UpdateSession::shared().
        std::shared_ptr<update::UpdateSession> updateSession;
        // The update service; Bauteile::real gives productionBaseURL. Empty: no service, every
        // check fails at once without a request, so that tests never reach the network.
        std::string updateBaseURL;
        // Shows a check's result; Bauteile::real gives the update window. Null: the alert
        // presenter on `alerts`.
        std::shared_ptr<update::UpdatePresenter> updatePresenter;
        // Opens a download link in the browser and says whether it did; empty: the desktop's.
        std::function<bool(const std::string& url)> openURL;
        // --- end ---

        // `engine`: where the questions' windows are made (the host's); null: no dialogs.
        static Bauteile real(std::vector<std::string> arguments, QQmlEngine* engine);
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
    // The engine of the application's host, likewise; without one the questions are answered
    // as closed.
    static void setSharedEngine(QQmlEngine& engine);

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
    // The background files' errors (picture import, unplayable videos); none clears them.
    void setBackdropImportError(std::optional<std::string> text);
    void setBackdropVideoError(std::optional<std::string> text);
    bool cameraConnected() const { return m_cameraConnected; }
    bool kameraHaengt() const { return m_kameraHaengt; }
    const std::optional<std::string>& bereitstellenFehler() const { return m_bereitstellenFehler; }
    bool figureActive() const { return m_figureActive; }
    const std::optional<KalenderSitzung>& kalenderSitzung() const { return m_kalenderSitzung; }
    // Runs the terms push when the names or their end changed.
    void setKalenderSitzung(std::optional<KalenderSitzung> sitzung);
    const ClipState& clip() const { return m_clip; }
    bool uninstallRequested() const { return m_uninstallRequested; }
    // Set by the panel to ask the settings window for the complete removal.
    void setUninstallRequested(bool requested);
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
    // A welcome window was asked for before an opener existed.
    bool welcomePending() const { return m_welcomePending; }
    void setOpenSettings(std::function<void()> opener);
    void openSettings();

    // --- Profiles (AppModelProfiles.cpp) ---
    // What the automatic switch keeps: the active profile, the one it made active, and the one
    // to give back when no linked program reads the camera any more.
    struct AutoProfileIDs {
        std::optional<base::Uuid> active;
        std::optional<base::Uuid> automatic;
        std::optional<base::Uuid> before;
        friend bool operator==(const AutoProfileIDs&, const AutoProfileIDs&) = default;
    };
    // The switch's next ids for these readers of the camera: the first profile (in list order)
    // with an app equal to one of them, exactly, is the match.
    static AutoProfileIDs nextAutoProfile(const AppSettings& settings,
                                          const std::vector<std::string>& consumers);
    // Runs after every camera-state refresh; writes and logs only when the ids change.
    void updateAutoProfile();
    // A profile chosen by the user: the automatic switch gives nothing back later.
    void activateProfile(const Profile& profile);
    // A copy of the active profile under the trimmed name, without preset and apps, appended
    // and made active; an empty name does nothing.
    void saveAsProfile(const QString& name);
    // Asks for the name in a modal dialog, then saveAsProfile.
    void promptSaveAsProfile();
    // Removes the profile (never the standard one) and the pictures only it used.
    void deleteProfile(const base::Uuid& id);
    // --- end of profiles ---

    // --- Framing and zoom (AppModelFraming.cpp) ---
    // The crop geometry of the camera picture for the output's aspect; none before the first
    // frame and for a size or output format that cannot be framed.
    std::optional<FramingGeometry> framingSpace() const;
    // The crop the active profile's framing shows, in source pixels; `fallback` with automatic
    // framing or without a geometry.
    cv::Rect2d cropRect(const cv::Rect2d& fallback) const;
    // The manual frame in effect; with automatic framing the one of the last framed crop.
    ManualFrame effectiveManualFrame() const;
    // Frames `face` by hand as automatic framing at `level` would; nothing without a face or a
    // geometry for the source size. Any thread: the work runs on the main thread while `model`
    // exists.
    static void applyCropRect(QPointer<AppModel> model, std::optional<cv::Rect2d> face,
                              ZoomLevel level, double sourceWidth, double sourceHeight);
    // Zooms the effective frame by `factor` around an anchor in fractions of the crop; on a
    // mirrored preview the anchor's x counts from the right.
    void moveManualFrame(bool mirrored, double factor, double anchorX, double anchorY);
    // The automatic level, or the manual factor (1 while framing is off).
    std::variant<ZoomLevel, double> currentZoom() const;
    // "Von Hand, 1,5×" in the system's locale, else the framing summary.
    QString zoomLabel() const;
    void setZoom(double factor);
    // Only a different level of automatic framing changes anything.
    void setAutoFraming(ZoomLevel level);
    // Steps between the automatic levels, or along the manual stops; positive zooms in.
    void zoomStep(int steps);
    void handleFramingButton(ReadinessHint::Fix fix);
    std::vector<ReadinessHint> readinessHint() const;
    // --- end of framing ---

    // --- Clips (AppModelClip.cpp) ---
    // Stops a recording clip, starts one from idle, saved or failed; nothing while saving.
    void toggleClip();
    // Records into <videos>/Tessora; a folder or recorder that cannot be made ends in failed.
    void startClip();
    // Ends the recording clip: saving, then saved or failed once the recorder is done.
    void stopClip();
    void finishClip(const ClipRecorder::Outcome& outcome);
    // True: a clip is recording or saving, `completion` runs once its outcome is in. False: the
    // quit need not wait; `completion` is then not called.
    bool finishClipBeforeQuit(std::function<void()> completion);
    // "Tessora 2026-02-01 09.05.03.mp4" for a start at that local time.
    static std::string clipFileName(double wallSeconds);
    // The 61 s limit of the recording clip, for tests that fire it by hand.
    QTimer* clipLimitTimer() const { return m_clipLimit; }
    // --- end of clips ---

    // --- Privacy, sign, mask, voice and background (AppModelLook.cpp) ---
    // Live goes to the document's privacyButtonMode, anything else back to live.
    void togglePrivacy();
    // Ignores live; while the picture is not live it shows the new mode at once.
    void setPrivacyButtonMode(PrivacyMode mode);
    // Makes the sign active and the privacy button show away; the picture stays as it is.
    void useSign(const base::Uuid& signID);
    QString privacyTitle(PrivacyMode mode) const;
    QString privacyDetail(PrivacyMode mode) const;
    // Stops a running transcript, else starts one after the consent, one main-queue turn later.
    void toggleTranskript();
    void startTranskript();
    // Each stores into the active profile; mask and background edits delete the picture files
    // no profile uses any more from "Hintergründe".
    void setMask(const CameraMask& mask);
    void setVoice(MicrophoneEffect effect);
    void setBackdrop(const Backdrop& backdrop);
    Backdrop effectiveBackdrop() const;
    // The active profile's switch, and no figure session.
    bool backgroundOn() const;
    // Off: no layer. On: the neutral layer until the first rendering, then the rendered one,
    // 0.15 s after the last change, drawn at 1920 × 1080 off the main thread.
    void applyCameraBackground();
    // Draws the background at 1280 × 720 off the main thread; `done` gets the picture, none when
    // it cannot be drawn, on the main thread while the model exists.
    void renderBackdropImage(const Backdrop& backdrop, std::optional<QImage> poster,
                             std::function<void(std::optional<QImage> picture)> done);
    // Without a figure session there is no rest pose to take: logs the answer false.
    void setzeRuhelage();
    // --- end of look ---

    // --- Terms and calendar names (AppModelTerms.cpp) ---
    // Counts of a merge of terms into the active profile.
    struct BegriffZahlen {
        int neu = 0;
        int ergaenzt = 0;
        friend bool operator==(const BegriffZahlen&, const BegriffZahlen&) = default;
    };
    // The active profile's terms, with the meeting's names while calendar names are on and the
    // meeting has not ended.
    Vokabular aktuelleBegriffe() const;
    // Reads the running meeting when calendar names are on and access is granted.
    void kalenderNamenAktualisieren();
    // Stores the switch; switching on asks for access first when it was never asked, then
    // refreshes; switching off forgets the meeting. Ends on the main thread.
    QCoro::Task<void> kalenderNamenSchalten(bool an);
    // The meeting's names merged into the active profile's terms.
    BegriffZahlen kalenderNamenUebernehmen();
    // Imported terms merged into the active profile's terms; stored only when they changed.
    BegriffZahlen begriffeHinzufuegen(const std::vector<Begriff>& begriffe);
    // --- end of terms ---

    // --- Interpreter choice and readiness (AppModelInterpreter.cpp) ---
    // Stores `an` unless it is already so; answers whether the choice lacks language packs
    // (false when switching off).
    bool zudadavizerSchalten(bool an);
    // Each sets its language, fits the others to the usable pairs and stores a real change;
    // setzeFremd first clears the speaking target.
    void setzeFremd(const std::string& sprache);
    void setzeEigen(const std::string& sprache);
    void setzeIchSpreche(const std::string& sprache);
    // Sets the speaking target (none when it equals fremd), without fitting.
    void setzeSprechZiel(const std::string& sprache);
    // Hands the pairs the choice needs to the pack manager, when there are any.
    void fehlendePaketeLaden();
    // --- end of interpreter choice ---

    // --- Relaunch and uninstall (AppModelRemoval.cpp) ---
    // Quits, and starts the program again with `arguments` (and "--willkommen" while the
    // welcome window is visible) once this process has ended.
    void relaunch(const std::vector<std::string>& arguments);
    // The complete removal: the microphone plug-in, then the camera and the sink stop, then the
    // camera extension goes; finishUninstall goes on from the installer's completion.
    void uninstall();
    void finishUninstall(std::optional<std::string> error);
    // The question after a failed extension removal; `weiter` gets true for "Trotzdem
    // fortfahren", false for "Abbrechen" or a dialog closed otherwise.
    void confirmUninstallDespiteError(const std::string& error, std::function<void(bool)> weiter);
    // True, after telling the user and the log, when the removal must not run here at all.
    bool refuseUninstall();
    // What the scenes tell the model; empty: no welcome window, QCoreApplication::quit.
    struct Shell {
        std::function<bool()> welcomeVisible;
        std::function<void()> quit;
    };
    void setShell(Shell shell);
    // --- end of relaunch and uninstall ---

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
    PanelController& panelController() { return *m_panelController; }
    // Made by the start sequence; null before it.
    update::UpdateChecker* updateChecker() const { return m_updateChecker.get(); }
    feedback::FeedbackStore* feedbackStore() const { return m_feedbackStore.get(); }
    // What may warrant a look for support replies; the tray menu reports its openings here.
    feedback::FeedbackAppEvents& feedbackEvents();
    Sprachpakete& pakete() { return *m_pakete; }
    ZudadavizerSteuerung& zudadavizer() { return *m_zudadavizer; }
    TranskriptSteuerung& transkript() { return *m_transkript; }
    const std::shared_ptr<TranskriptSchild>& transkriptSchild() const { return m_transkriptSchild; }
    TeilenSteuerung& teilen() { return *m_teilen; }
    // The sharing operations: availability, confirmation, chat text, opening listening.
    AppModelTeilen& teilenAktionen() { return *m_teilenAktionen; }
    CameraCapture& capture() { return *m_capture; }
    const std::shared_ptr<CameraCapture>& capturePtr() const { return m_capture; }
    SystemEffectsWatch& effectsWatch() { return *m_effectsWatch; }
    SettingsWriter& settingsWriter() { return *m_settingsWriter; }
    base::MainQueue& mainQueue() { return *m_mainQueue; }
    const std::shared_ptr<VirtualCameraSink>& sink() const { return m_sink; }
    HotKeyCenter* hotKeys() const { return m_hotKeys.get(); }
    // Null when this model has no dialogs.
    platform::FilePicker* filePicker() const { return m_bauteile.filePicker.get(); }
    base::UserDefaults& defaults() { return *m_defaults; }
    const std::vector<std::string>& arguments() const { return m_arguments; }
    bool hasArgument(const std::string& argument) const;
    // The camera check's timer, for tests that tick it by hand.
    QTimer* checkTimer() const { return m_checkTimer; }

    // The language-pack manager the interpreter works with; its source and parallel parts come
    // from `defaults`.
    static std::unique_ptr<Sprachpakete> makeSprachpakete(std::shared_ptr<base::UserDefaults> defaults);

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
    std::unique_ptr<PanelController> m_panelController;
    std::unique_ptr<Sprachpakete> m_pakete;
    std::unique_ptr<ZudadavizerSteuerung> m_zudadavizer;
    std::unique_ptr<TranskriptSteuerung> m_transkript;
    std::shared_ptr<TranskriptSchild> m_transkriptSchild;
    std::unique_ptr<TeilenSteuerung> m_teilen;
    std::unique_ptr<AppModelTeilen> m_teilenAktionen;  // uses m_teilen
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
    // The update kit's alerts on `alerts`; before the checker, whose alert presenter uses them.
    std::unique_ptr<update::UpdateAlerts> m_updateAlerts;
    std::unique_ptr<update::UpdateChecker> m_updateChecker;
    // Makes the checker (and installs the kit's alerts) in the start sequence.
    void startUpdateChecker();
    // Before the store, which listens to them until it goes.
    std::unique_ptr<feedback::FeedbackAppEvents> m_feedbackEvents;
    std::unique_ptr<QObject> m_feedbackTriggers;
    std::unique_ptr<feedback::FeedbackStore> m_feedbackStore;

    // --- Profiles and terms state (AppModelProfiles.cpp, AppModelTerms.cpp) ---
    KalenderTeilnehmer::Zugriff kalenderZugriff() const;
    // Arms the single shot at the meeting's end, so that its names leave the terms in effect
    // when it ends; cancels the previous one.
    void kalenderEndeStellen();
    base::CancelToken m_kalenderEnde;
    // --- end ---
    // --- Framing and clips state (AppModelFraming.cpp, AppModelClip.cpp) ---
    bool m_videoEffectsLogged = false;
    // The recorder of the recording clip; none in every other state.
    std::shared_ptr<ClipRecorder> m_clipRecorder;
    // Made with the first clip; running only while a clip records.
    QTimer* m_clipLimit = nullptr;
    // Waiting for the outcome of the clip being saved.
    std::vector<std::function<void()>> m_clipSaved;
    // Runs `task` on the main thread while `model` exists; callable from any thread, also once
    // the model (and its main queue) is gone.
    static void onMain(QPointer<AppModel> model, std::function<void(AppModel&)> task);
    // The failure steps of startClip.
    void clipFailed(const std::string& text, const std::string& logText);
    // --- end ---
    // --- Look and interpreter choice state (AppModelLook.cpp, AppModelInterpreter.cpp) ---
    // The camera background's queue, pending task and video player; made on first use. Shared
    // so that this header needs none of their headers.
    struct Look;
    std::shared_ptr<Look> m_look;
    Look& look();
    void showCameraBackground(const Backdrop& backdrop, std::optional<QImage> picture,
                              std::optional<QImage> overlay);
    void storeWahl(const UebersetzenWahl& wahl);
    // Stores `wahl` unless it equals the choice in effect.
    void storeWahlIfChanged(const UebersetzenWahl& wahl);
    // --- end ---
    // --- Removal, hot keys and feedback window state (AppModelRemoval.cpp, ...) ---
    Shell m_shell;
    void quit();
    // --- end ---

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
