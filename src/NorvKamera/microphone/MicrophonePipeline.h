#pragma once
// The virtual microphone: decides whether the user's real microphone is captured and from which
// device, and owns what a capture needs: the ring towards the plug-in, the capture of the
// moment with its renderer, the microphone settings, the default-input switcher, the usage
// watch, the plug-in installer, the clip audio tap and the levels. The real microphone runs only
// while something needs it (a program records from the virtual microphone, the settings test,
// a clip, the transcript), the session is at the screen, nothing mutes it, a real input exists
// and access is granted. updateCapture() is that decision; every event ends in it.
// Construction opens, observes and captures nothing; start() opens the ring, starts its
// heartbeat and follows the privacy mode, the console session and the PipeWire graph.
// Thread: main; every operation checks it. The heartbeat runs on queue
// "software.ombrelon.tessora.heartbeat" and holds only the ring writer; graph events, timers and
// the access answer reach the pipeline as work on the main thread through a QPointer. The
// renderer's real-time thread shares only atomics with us (effect, delay, peaks, connection).

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NorvKamera/core/PrivacyMode.h"
#include "NorvKamera/interpreter/SprechAnschlussZiel.h"
#include "NorvKamera/microphone/MicrophoneDefaultInput.h"
#include "NorvKamera/microphone/MicrophoneDriverInstaller.h"
#include "NorvKamera/microphone/MicrophoneEffect.h"
#include "NorvKamera/microphone/MicrophoneSettings.h"
#include "NorvKamera/microphone/MicrophoneUsageWatch.h"
#include "NorvKamera/speech/AudioDevices.h"

class QTimer;

namespace tessora::base {
class MainQueue;
class SerialQueue;
class Timer;
class UserDefaults;
}  // namespace tessora::base

namespace tessora::platform {
class PipeWireGraph;
}

namespace tessora {

class AudioPropertyObserver;
class ClipAudioTap;
class LoginSession;
class MicrophoneAccess;
class MicrophoneCapture;
class MicrophoneLevels;
class MicrophoneRingWriter;
class PrivacyModeQuelle;

// The node.name of the plug-in's virtual microphone (its device UID); never changes.
inline constexpr const char* virtualMicrophoneUID = "3FE82EB7-ABF5-498D-A08F-932A025039DE";

class MicrophonePipeline final : public QObject, public SprechAnschlussZiel {
    Q_OBJECT
    Q_PROPERTY(QVariant settings READ settingsValue NOTIFY settingsChanged)
    Q_PROPERTY(int effect READ effectIndex NOTIFY effectChanged)
    Q_PROPERTY(QVariant inputs READ inputsValue NOTIFY inputsChanged)
    Q_PROPERTY(bool inUse READ inUse NOTIFY inUseChanged)
    Q_PROPERTY(bool deviceFound READ deviceFound NOTIFY deviceFoundChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(
        QString automaticInputLabel READ automaticInputLabel NOTIFY automaticInputNameChanged)
    Q_PROPERTY(bool defaultConflict READ defaultConflict NOTIFY defaultConflictChanged)
    Q_PROPERTY(bool testing READ testing WRITE setTesting NOTIFY testingChanged)
    Q_PROPERTY(
        bool recordingClip READ recordingClip WRITE setRecordingClip NOTIFY recordingClipChanged)
    Q_PROPERTY(bool transcribing READ transcribing WRITE setTranscribing NOTIFY transcribingChanged)
    Q_PROPERTY(bool muted READ muted WRITE setMuted NOTIFY mutedChanged)
    Q_PROPERTY(bool started READ started NOTIFY startedChanged)

public:
    // What the pipeline shows the user it is doing.
    struct Status {
        enum class Kind {
            running,
            failed,
            idle,
            muted,
            mutedByHand,
            noInput,
            permissionDenied,
            otherUser
        };
        Kind kind = Kind::idle;
        // running: the captured device's name; failed: the text shown as it is.
        std::string payload{};

        static Status running(std::string deviceName) {
            return {Kind::running, std::move(deviceName)};
        }
        static Status failed(std::string text) { return {Kind::failed, std::move(text)}; }
        static Status of(Kind kind) { return {kind, {}}; }

        // The user text, translated; failed shows its payload unchanged.
        QString text() const;

        bool operator==(const Status&) const = default;
    };

    // What the pipeline works with. The references must outlive the pipeline.
    struct Services {
        base::UserDefaults& defaults;
        platform::PipeWireGraph& graph;
        MicrophoneAccess& access;
        // Null: always at the screen, no session events. Shared, so the shell need not keep it.
        std::shared_ptr<LoginSession> console{};
        // None: the user's own ring "/qtz.tessora.mic-<uid>"; tests name one of their own.
        // The heartbeat, the renderer and the unlink on leaving the console all use it.
        std::optional<std::string> ringName{};
        // Where the installer finds the app's copy of the plug-in and puts it.
        MicrophoneDriverInstaller::Places places{};
        // Null: the installer restarts the user's PipeWire services through systemctl.
        PipeWireRestart* restart = nullptr;
        // Seconds between two heartbeats; the plug-in drops the node after a few missed ones.
        double heartbeatInterval = 1.0;
        // Delayed calls on the main thread (the 1 s stop delay, the 2 s refresh after an
        // install); empty: a single-shot QTimer. Tests fire them by hand. The returned function
        // cancels the call.
        std::function<std::function<void()>(double seconds, std::function<void()> task)> after{};
    };

    // Without a daemon: an empty graph, access authorized, always at the screen. For parts that
    // need a pipeline object but never its microphone.
    explicit MicrophonePipeline(base::UserDefaults& defaults, QObject* parent = nullptr);
    explicit MicrophonePipeline(Services services, QObject* parent = nullptr);
    // The graph of a pipeline without a daemon: never connected, hears nothing, refuses every
    // metadata write. One for the process.
    static platform::PipeWireGraph& detachedGraph();
    ~MicrophonePipeline() override;

    // Published fields; each signal fires on every assignment.
    const MicrophoneSettings& settings() const { return m_settings; }
    // Saves and decides anew unless equal; a change of systemDefault resets the switcher's
    // conflict first.
    void setSettings(const MicrophoneSettings& settings);
    MicrophoneEffect effect() const { return m_effect; }
    // Applied to a running renderer at once; no restart, no new decision.
    void setEffect(MicrophoneEffect effect);
    const std::vector<AudioInputDevice>& inputs() const { return m_inputs; }
    bool inUse() const { return m_inUse; }
    bool deviceFound() const { return m_deviceFound; }
    const Status& status() const { return m_status; }
    const std::optional<std::string>& automaticInputName() const { return m_automaticInputName; }
    bool defaultConflict() const { return m_defaultConflict; }
    bool testing() const { return m_testing; }
    void setTesting(bool testing);
    bool recordingClip() const { return m_recordingClip; }
    void setRecordingClip(bool recording);
    bool transcribing() const { return m_transcribing; }
    void setTranscribing(bool transcribing);
    bool muted() const { return m_muted; }
    void setMuted(bool muted);

    // "Automatisch (<name>)" or "Automatisch", for the input menus.
    QString automaticInputLabel() const;
    QString statusText() const { return m_status.text(); }

    // Owned parts, alive as long as the pipeline.
    MicrophoneDriverInstaller& driver() { return *m_driver; }
    ClipAudioTap& clipTap() { return *m_clipTap; }
    MicrophoneLevels& levels() { return *m_levels; }
    MicrophoneUsageWatch& usage() { return *m_usage; }
    MicrophoneDefaultInput& defaultInput() { return *m_defaultInput; }
    MicrophoneRingWriter& ringWriter() { return *m_ring; }

    bool started() const { return m_started; }
    bool onConsole() const { return m_onConsole; }
    PrivacyMode privacy() const { return m_privacy; }
    // Set while a plug-in removal runs: the pipeline stays inert. The complete uninstall clears
    // it itself when a later step fails, then calls refreshDevices.
    bool removing() const { return m_removing; }
    void setRemoving(bool removing) { m_removing = removing; }
    // The running capture, or null.
    MicrophoneCapture* capture() const { return m_capture.get(); }

    // The central decision; restart builds a new capture even when the running one would do.
    void updateCapture(bool restart);
    void stopCapture();
    void openRing();
    void updateDefaultInput();
    // The inputUID's device when connected, else automaticInput().
    std::optional<AudioInputDevice> selectedInput() const;
    // The system default if real, the remembered real default, the first built-in, the first.
    std::optional<AudioInputDevice> automaticInput() const;
    // Seconds the microphone path delays the sound: 0 without a capture.
    double outputLatency() const;

    // Once: follows the privacy mode (its current value at once), the console session and the
    // graph, starts the heartbeat, and reads the devices.
    void start(PrivacyModeQuelle& privacy);

    // Events (also called by their sources directly; tests drive them).
    void setOnConsole(bool onConsole);
    void refreshDevices();
    void checkUsage();
    void checkCaptureDevice();
    void audioServerRestarted();
    // The sound pane's buttons; install answers the installer's result.
    bool installPlugin();
    void removePlugin();
    // The complete uninstall: true leaves the pipeline inert and "microphone.v1" removed.
    bool removeDriver();

    // One tick of the level timer: the renderer's peaks since the previous tick.
    void sampleLevels();

    std::shared_ptr<SprechAnschluss> zudadavizer() const override { return m_zudadavizer; }
    void setZudadavizer(std::shared_ptr<SprechAnschluss> anschluss) override;

    // Q_PROPERTY forms.
    QVariant settingsValue() const;
    int effectIndex() const { return static_cast<int>(m_effect); }
    QVariant inputsValue() const;

Q_SIGNALS:
    void settingsChanged();
    void effectChanged();
    void inputsChanged();
    void inUseChanged();
    void deviceFoundChanged();
    void statusChanged();
    void automaticInputNameChanged();
    void defaultConflictChanged();
    void testingChanged();
    void recordingClipChanged();
    void transcribingChanged();
    void mutedChanged();
    void startedChanged();

private:
    // testing, recordingClip, transcribing, muted: notify, and decide anew on a change.
    void assignNeed(bool& field, bool value, void (MicrophonePipeline::*changed)());
    void assignStatus(Status status);
    // Closes the ring and frees its name for another session's copy of the program.
    void closeAndUnlinkRing();
    void assignInUse(bool inUse);
    void startLevelTimer();
    void applyEffectAndDelay();
    void scheduleRefreshAfterPluginChange();
    std::function<void()> after(double seconds, std::function<void()> task);
    void checkThread() const;

    // Services.
    base::UserDefaults& m_defaults;
    platform::PipeWireGraph& m_graph;
    MicrophoneAccess& m_access;
    const std::shared_ptr<LoginSession> m_console;
    const std::optional<std::string> m_ringName;
    const double m_heartbeatInterval;
    const std::function<std::function<void()>(double, std::function<void()>)> m_after;

    // Published.
    MicrophoneSettings m_settings;
    MicrophoneEffect m_effect = MicrophoneEffect::original;
    std::vector<AudioInputDevice> m_inputs;
    bool m_inUse = false;
    bool m_deviceFound = false;
    Status m_status{};
    std::optional<std::string> m_automaticInputName;
    bool m_defaultConflict = false;
    bool m_testing = false;
    bool m_recordingClip = false;
    bool m_transcribing = false;
    bool m_muted = false;

    std::unique_ptr<base::MainQueue> m_mainQueue;
    std::unique_ptr<MicrophoneDriverInstaller> m_driver;
    std::unique_ptr<ClipAudioTap> m_clipTap;
    std::unique_ptr<MicrophoneLevels> m_levels;
    std::unique_ptr<MicrophoneUsageWatch> m_usage;
    MicrophoneSettingsStore m_store;
    // Declared before the heartbeat and the capture, so it outlives every beat and render.
    std::unique_ptr<MicrophoneRingWriter> m_ring;
    std::unique_ptr<MicrophoneDefaultInput> m_defaultInput;
    std::unique_ptr<base::SerialQueue> m_heartbeatQueue;
    std::unique_ptr<base::Timer> m_heartbeat;
    std::unique_ptr<MicrophoneCapture> m_capture;
    PrivacyMode m_privacy = PrivacyMode::live;
    bool m_onConsole = true;
    bool m_removing = false;
    bool m_started = false;
    std::vector<std::unique_ptr<AudioPropertyObserver>> m_systemObservers;
    std::unique_ptr<AudioPropertyObserver> m_usageObserver;
    std::uint32_t m_usageObserverDevice = 0;
    std::vector<std::unique_ptr<AudioPropertyObserver>> m_captureObservers;
    std::optional<AudioInputDevice> m_capturedDevice;
    std::function<void()> m_stopDelay;
    QPointer<QTimer> m_levelTimer;
    bool m_askingPermission = false;
    std::shared_ptr<SprechAnschluss> m_zudadavizer;
};

}  // namespace tessora
