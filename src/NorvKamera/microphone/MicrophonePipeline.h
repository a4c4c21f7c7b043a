#pragma once
// The virtual microphone as the application model sees it: the voice effect of the active
// profile, the flags the tray and the clip recording read, and the speaking connection of the
// interpreter. start() opens the user's microphone ring and keeps its heartbeat going, so the
// plug-in in the audio daemon shows the "Tessora Mikrofon" node (silent) while the app runs.
// Least layer until the microphone issue brings capture, renderer, devices and the plug-in
// installer: setters only store, no device is listed, nothing records, removeDriver refuses;
// start logs once that the microphone capture is not available yet.
// Thread: main; the heartbeat runs on queue "software.ombrelon.tessora.heartbeat" and holds only
// the ring writer. The destructor stops the heartbeat before the ring goes.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "NorvKamera/interpreter/SprechAnschlussZiel.h"
#include "NorvKamera/microphone/MicrophoneDefaultInput.h"
#include "NorvKamera/microphone/MicrophoneEffect.h"
#include "NorvKamera/microphone/MicrophoneUsageWatch.h"
#include "NorvKamera/speech/AudioDevices.h"

namespace tessora::base {
class SerialQueue;
class Timer;
class UserDefaults;
}  // namespace tessora::base

namespace tessora {

class MicrophoneRingWriter;
class PrivacyModeQuelle;

class MicrophonePipeline final : public QObject, public SprechAnschlussZiel {
    Q_OBJECT
    Q_PROPERTY(bool started READ started NOTIFY startedChanged)
    Q_PROPERTY(bool inUse READ inUse NOTIFY inUseChanged)
    Q_PROPERTY(bool recordingClip READ recordingClip WRITE setRecordingClip NOTIFY
                   recordingClipChanged)

public:
    struct Options {
        // None: the user's own ring "/qtz.tessora.mic-<uid>"; tests name one of their own.
        std::optional<std::string> ringName{};
        // Seconds between two heartbeats; the plug-in drops the node after a few missed ones.
        double heartbeatInterval = 1.0;
    };

    explicit MicrophonePipeline(base::UserDefaults& defaults, QObject* parent = nullptr);
    MicrophonePipeline(base::UserDefaults& defaults, Options options, QObject* parent = nullptr);
    ~MicrophonePipeline() override;

    MicrophoneEffect effect() const { return m_effect; }
    // Stores the effect; effectChanged only on a real change.
    void setEffect(MicrophoneEffect effect);

    bool started() const { return m_started; }
    bool inUse() const { return m_inUse; }
    const std::vector<AudioInputDevice>& inputs() const { return m_inputs; }
    MicrophoneUsageWatch& usage() { return m_usage; }
    MicrophoneDefaultInput& defaultInput() { return m_defaultInput; }

    bool recordingClip() const { return m_recordingClip; }
    void setRecordingClip(bool recording);

    // Seconds the microphone path delays the sound: 0 while nothing is captured.
    double outputLatency() const { return 0; }

    // Set while a complete removal runs; a caller that abandons it clears it.
    bool removing() const { return m_removing; }
    void setRemoving(bool removing) { m_removing = removing; }
    // There is no plug-in installer yet, so the driver is never removed.
    bool removeDriver();
    void refreshDevices();

    // Once: opens the ring (a failure logs "Ring nicht offen: errno %d") and starts the
    // heartbeat at once, then every heartbeatInterval seconds. Later calls do nothing. The
    // privacy mode decides only whether the capture runs, so with no capture it is not read.
    void start(PrivacyModeQuelle& privacy);

    MicrophoneRingWriter& ringWriter() { return *m_ring; }

    std::shared_ptr<SprechAnschluss> zudadavizer() const override { return m_zudadavizer; }
    void setZudadavizer(std::shared_ptr<SprechAnschluss> anschluss) override;

Q_SIGNALS:
    void effectChanged();
    void startedChanged();
    void inUseChanged();
    void inputsChanged();
    void recordingClipChanged();

private:
    base::UserDefaults& m_defaults;
    const Options m_options;
    MicrophoneEffect m_effect = MicrophoneEffect::original;
    bool m_started = false;
    bool m_inUse = false;
    bool m_recordingClip = false;
    bool m_removing = false;
    std::vector<AudioInputDevice> m_inputs;
    MicrophoneUsageWatch m_usage;
    MicrophoneDefaultInput m_defaultInput;
    std::shared_ptr<SprechAnschluss> m_zudadavizer;
    // Declared before the heartbeat, so it outlives every beat.
    std::unique_ptr<MicrophoneRingWriter> m_ring;
    std::unique_ptr<base::SerialQueue> m_heartbeatQueue;
    std::unique_ptr<base::Timer> m_heartbeat;
};

}  // namespace tessora
