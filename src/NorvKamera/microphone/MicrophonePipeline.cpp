/*
 * Decides whether the microphone is captured and keeps the capture, the shared ring, the default
 * input and the published status in line with that. Changed settings and needs lead to
 * updateCapture, which checks its conditions in a fixed order and either stops the capture with a
 * status naming the reason or keeps or starts one. A running capture is given the ring and the
 * clip tap, and observers on its device call back through the main queue. The state belongs to the
 * main thread; checkThread aborts on a call from another.
 */
#include "NorvKamera/microphone/MicrophonePipeline.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <utility>

#include "NorvKamera/camera/ClipAudioTap.h"
#include "NorvKamera/microphone/LoginSession.h"
#include "NorvKamera/microphone/MicrophoneAccess.h"
#include "NorvKamera/microphone/MicrophoneCapture.h"
#include "NorvKamera/microphone/MicrophoneLevels.h"
#include "NorvKamera/microphone/MicrophoneRenderer.h"
#include "NorvKamera/microphone/MicrophoneRingWriter.h"
#include "NorvKamera/speech/AudioPropertyObserver.h"
#include "NorvKamera/speech/SprechAnschluss.h"
#include "base/Log.h"
#include "base/LogDescribable.h"
#include "base/MainQueue.h"
#include "base/SerialQueue.h"
#include "base/Timer.h"
#include "platform/pipewire/PipeWireGraph.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "microphone"};

// The graph of a pipeline built without a daemon: never connected, nothing ever changes, and
// every metadata write is refused.
class EmptyGraph final : public platform::PipeWireGraph {
public:
    std::shared_ptr<const platform::GraphSnapshot> snapshot() const override { return m_snapshot; }
    platform::GraphSubscription subscribe(
        platform::GraphTopic, base::Executor&,
        std::function<void(const platform::GraphEvent&)>) override {
        // Made, so the observers count as registered; nothing ever arrives on it.
        return platform::GraphSubscription([] {});
    }
    int setMetadata(std::uint32_t, const std::string&, const std::optional<std::string>&,
                    const std::optional<std::string>&) override {
        return -ENOTCONN;
    }
    platform::GraphHandle createNode(const std::string&, const platform::GraphProps&) override {
        return platform::GraphHandle(-ENOTCONN);
    }
    platform::GraphHandle createLink(const platform::GraphProps&) override {
        return platform::GraphHandle(-ENOTCONN);
    }
    int destroyGlobal(std::uint32_t) override { return -ENOTCONN; }

private:
    // An empty snapshot rather than a null pointer, so readers can look through it without a
    // special case.
    const std::shared_ptr<const platform::GraphSnapshot> m_snapshot =
        std::make_shared<const platform::GraphSnapshot>();
};

// The whole text as a decimal integer with an optional sign; anything else (also "?" or
// "4.1") is none.
std::optional<long long> wholeInteger(const std::string& text) {
    // The sign is taken off by hand because from_chars accepts a minus but no plus. "-12" leaves
    // "12" and returns -12; a lone "+" or "-" leaves nothing and returns none.
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    // Also refuses a second sign: "--5" leaves "-5" here, which from_chars would accept.
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // With digits alone left, the error that remains is a number too large for long long. The
    // magnitude is read without its sign, so negating it cannot overflow; the most negative long
    // long is refused as well.
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace

platform::PipeWireGraph& MicrophonePipeline::detachedGraph() {
    // Holds nothing and changes never, so one for the whole process serves every such pipeline.
    static EmptyGraph graph;
    return graph;
}

MicrophonePipeline::MicrophonePipeline(base::UserDefaults& defaults, QObject* parent)
    : MicrophonePipeline(Services{.defaults = defaults,
                                  .graph = detachedGraph(),
                                  .access = MicrophoneAccess::production()},
                         parent) {}

// Members are initialised in the order of their declaration, not of this list, so m_graph,
// m_ringName and m_console must stay declared before the members built from them. Without a
// console service the pipeline counts as being on the console.
MicrophonePipeline::MicrophonePipeline(Services services, QObject* parent)
    : QObject(parent),
      m_defaults(services.defaults),
      m_graph(services.graph),
      m_access(services.access),
      m_console(std::move(services.console)),
      m_ringName(std::move(services.ringName)),
      m_heartbeatInterval(services.heartbeatInterval),
      m_after(std::move(services.after)),
      m_mainQueue(std::make_unique<base::MainQueue>()),
      m_driver(std::make_unique<MicrophoneDriverInstaller>(std::move(services.places),
                                                           services.restart)),
      m_clipTap(std::make_unique<ClipAudioTap>()),
      m_levels(std::make_unique<MicrophoneLevels>()),
      m_usage(std::make_unique<MicrophoneUsageWatch>(m_graph)),
      m_store(services.defaults),
      m_ring(std::make_unique<MicrophoneRingWriter>(m_ringName)),
      m_defaultInput(std::make_unique<MicrophoneDefaultInput>(services.defaults, m_graph)),
      m_onConsole(m_console ? m_console->onConsole() : true) {
    // Assigned directly instead of through setSettings, so loading neither saves the settings
    // again nor runs updateCapture.
    m_settings = m_store.load();
}

MicrophonePipeline::~MicrophonePipeline() {
    // The capture renders into the ring and the tap; the beat holds the writer. Both go first.
    stopCapture();
    m_heartbeat.reset();
    m_heartbeatQueue.reset();
    m_systemObservers.clear();
    m_usageObserver.reset();
    // Empties the member before calling the function it held, so the cancellation cannot be run a
    // second time through it.
    if (m_stopDelay) std::exchange(m_stopDelay, {})();
}

void MicrophonePipeline::checkThread() const {
    // Every field is the main thread's; a call from elsewhere would race the graph's events.
    if (QThread::currentThread() != thread()) {
        log.fault("Mikrofon: Aufruf außerhalb des Hauptthreads");
        std::abort();
    }
}

// Runs the task once after the delay and returns a function that cancels it. An injected m_after
// replaces the Qt timer completely. The timer is a child of the pipeline, so a task still waiting
// is dropped when the pipeline is destroyed.
std::function<void()> MicrophonePipeline::after(double seconds, std::function<void()> task) {
    if (m_after) return m_after(seconds, std::move(task));
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    // The timer is inside its own signal here, so it is deleted later from the event loop rather
    // than at once.
    QObject::connect(timer, &QTimer::timeout, this, [timer, task = std::move(task)] {
        timer->deleteLater();
        task();
    });
    // Adding 0.5 before the truncating cast rounds to the nearest millisecond: 0.0296 s becomes
    // 30.1 and so 30 ms, not 29.
    timer->start(static_cast<int>(seconds * 1000 + 0.5));
    // Turns null once the timer is deleted, so cancelling after the task has run, or twice, does
    // nothing.
    QPointer<QTimer> guard(timer);
    return [guard] {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    };
}

// --- Published fields ---

void MicrophonePipeline::setSettings(const MicrophoneSettings& settings) {
    checkThread();
    const MicrophoneSettings previous = m_settings;
    // The signal goes out even for equal settings; saving and deciding anew need a difference. A
    // failed save is logged, and the new settings still apply in memory.
    m_settings = settings;
    Q_EMIT settingsChanged();
    if (settings == previous) return;
    if (auto saved = m_store.save(settings); !saved) {
        log.error("Mikrofon-Einstellungen nicht gespeichert: %{public}s", describe(saved.error()));
    }
    // Must precede updateCapture, which passes the new wish to m_defaultInput through
    // updateDefaultInput; reset afterwards, it would lose that update.
    if (settings.systemDefault != previous.systemDefault) m_defaultInput->reset();
    updateCapture(false);
}

void MicrophonePipeline::setEffect(MicrophoneEffect effect) {
    checkThread();
    const MicrophoneEffect previous = m_effect;
    m_effect = effect;
    Q_EMIT effectChanged();
    if (effect == previous) return;
    // A changed effect is set on the existing renderer without restarting the capture. With no
    // capture, the stored effect is applied at the next start.
    if (m_capture) applyEffectAndDelay();
}

// Shared by the setters for testing, clip recording, transcribing and muting. The difference is
// taken before the field is overwritten. Calling setMuted(true) twice on an unmuted pipeline emits
// mutedChanged twice but runs updateCapture once.
void MicrophonePipeline::assignNeed(bool& field, bool value,
                                    void (MicrophonePipeline::*changed)()) {
    checkThread();
    const bool differs = value != field;
    field = value;
    Q_EMIT(this->*changed)();
    if (differs) updateCapture(false);
}

void MicrophonePipeline::setTesting(bool testing) {
    assignNeed(m_testing, testing, &MicrophonePipeline::testingChanged);
}

void MicrophonePipeline::setRecordingClip(bool recording) {
    assignNeed(m_recordingClip, recording, &MicrophonePipeline::recordingClipChanged);
}

void MicrophonePipeline::setTranscribing(bool transcribing) {
    assignNeed(m_transcribing, transcribing, &MicrophonePipeline::transcribingChanged);
}

void MicrophonePipeline::setMuted(bool muted) {
    assignNeed(m_muted, muted, &MicrophonePipeline::mutedChanged);
}

void MicrophonePipeline::setZudadavizer(std::shared_ptr<SprechAnschluss> anschluss) {
    checkThread();
    if (anschluss == m_zudadavizer) return;
    m_zudadavizer = std::move(anschluss);
    // A running renderer is connected to the new object in place; a capture created later receives
    // it through its constructor.
    if (m_capture && m_capture->running()) m_capture->renderer().connect(m_zudadavizer);
    updateCapture(false);
}

// Emits without comparing, so repeated runs of updateCapture with the same outcome signal again.
void MicrophonePipeline::assignStatus(Status status) {
    m_status = std::move(status);
    Q_EMIT statusChanged();
}

void MicrophonePipeline::assignInUse(bool inUse) {
    m_inUse = inUse;
    Q_EMIT inUseChanged();
}

QVariant MicrophonePipeline::settingsValue() const { return QVariant::fromValue(m_settings); }
QVariant MicrophonePipeline::inputsValue() const { return QVariant::fromValue(m_inputs); }

// --- Choice of the input ---

std::optional<AudioInputDevice> MicrophonePipeline::selectedInput() const {
    checkThread();
    // A chosen device that is not listed falls through to the automatic choice. The setting keeps
    // its UID, so the device is picked again once it is back in m_inputs.
    if (m_settings.inputUID) {
        for (const AudioInputDevice& device : m_inputs) {
            if (device.uid == *m_settings.inputUID) return device;
        }
    }
    return automaticInput();
}

// Tries the system's default input, then the UID that m_defaultInput holds as the real one, then a
// built-in device, then the first in the list. The second step matters when the system default is
// not in m_inputs. The result is none exactly when m_inputs is empty.
std::optional<AudioInputDevice> MicrophonePipeline::automaticInput() const {
    checkThread();
    if (const auto id = defaultInputDeviceID(m_graph)) {
        for (const AudioInputDevice& device : m_inputs) {
            if (device.id == *id) return device;
        }
    }
    if (const auto& real = m_defaultInput->realUID()) {
        for (const AudioInputDevice& device : m_inputs) {
            if (device.uid == *real) return device;
        }
    }
    for (const AudioInputDevice& device : m_inputs) {
        if (device.transportType == transportType::builtIn) return device;
    }
    if (!m_inputs.empty()) return m_inputs.front();
    return std::nullopt;
}

// The set delay, converted from frames by the output rate, plus the latency of the effect in use;
// 0 without a capture.
double MicrophonePipeline::outputLatency() const {
    checkThread();
    if (!m_capture) return 0;
    const MicrophoneRenderer& renderer = m_capture->renderer();
    return renderer.delayFrames() / MicrophoneRenderer::outputRate +
           renderer.latency(renderer.effectIndex());
}

// --- The decision ---

void MicrophonePipeline::applyEffectAndDelay() {
    // m_capture must exist: it is used without a check, and the callers test it or have just
    // created it.
    MicrophoneRenderer& renderer = m_capture->renderer();
    renderer.setEffectIndex(static_cast<int>(m_effect));
    renderer.setDelay(m_settings.delayMs);
}

// The order of the checks decides which status shows when several reasons apply: a hand mute with
// no need for sound reads as idle, not as muted. With `restart` true, a capture already running on
// the right device is rebuilt too.
void MicrophonePipeline::updateCapture(bool restart) {
    checkThread();
    // Stands before the return below because it must also run while the module is being removed:
    // m_removing then makes its wish for the default input false.
    updateDefaultInput();
    if (!m_started || m_removing) return;
    if (!m_onConsole) {
        stopCapture();
        assignStatus(Status::of(Status::Kind::otherUser));
        return;
    }
    // One need is enough: a test with no program using the microphone still passes.
    if (!m_inUse && !m_testing && !m_recordingClip && !m_transcribing) {
        stopCapture();
        assignStatus(Status::of(Status::Kind::idle));
        return;
    }
    // The privacy check comes before the hand mute, so both together read as the privacy mute.
    if (m_settings.muteWhenPrivate && m_privacy != PrivacyMode::live) {
        stopCapture();
        assignStatus(Status::of(Status::Kind::muted));
        return;
    }
    if (m_muted) {
        stopCapture();
        assignStatus(Status::of(Status::Kind::mutedByHand));
        return;
    }
    const std::optional<AudioInputDevice> device = selectedInput();
    if (!device) {
        stopCapture();
        assignStatus(Status::of(Status::Kind::noInput));
        return;
    }

    switch (m_access.authorization()) {
        case MicrophoneAuthorization::authorized:
            break;
        case MicrophoneAuthorization::denied:
        case MicrophoneAuthorization::restricted:
            stopCapture();
            // Compared before the status is assigned, so repeated updates while access stays
            // denied log it once.
            if (m_status.kind != Status::Kind::permissionDenied)
                log.error("Mikrofon-Zugriff verweigert");
            assignStatus(Status::of(Status::Kind::permissionDenied));
            return;
        case MicrophoneAuthorization::notDetermined: {
            // One question at a time: updates arriving before the answer return here and leave
            // capture and status as they are.
            if (m_askingPermission) return;
            m_askingPermission = true;
            log.info("Frage nach dem Mikrofon-Zugriff");
            QPointer<MicrophonePipeline> self(this);
            // The answer's value is ignored because updateCapture asks for the authorization
            // again. The flag is cleared first so that a later undecided state can be asked about.
            // The callback has to arrive on the main thread, as updateCapture aborts elsewhere.
            m_access.request([self](bool) {
                if (!self) return;
                self->m_askingPermission = false;
                self->updateCapture(false);
            });
            return;
        }
    }

    // The right device is already running, so a new effect or delay is set in place and the sound
    // is not interrupted.
    if (m_capture && m_capture->device() == device->id && m_capture->running() && !restart) {
        applyEffectAndDelay();
        return;
    }
    // The old capture and its observers go first, so two captures never write into the ring at
    // once.
    stopCapture();
    openRing();
    bool ringOpen = false;
    {
        // openRing returns no result, so success is read back here. The lock is released before
        // the capture starts.
        std::lock_guard lock(m_ring->lifecycle);
        ringOpen = m_ring->opened();
    }
    if (!ringOpen) {
        assignStatus(
            Status::failed(QCoreApplication::translate(
                               "MicrophonePipeline",
                               "Gemeinsamer Speicher für das Plug-in lässt sich nicht anlegen")
                               .toStdString()));
        return;
    }

    // Resetting the capture is enough to clean up: the captured device, the observers and the
    // level timer are set after a successful start.
    const auto failed = [this](QString text, std::string logText) {
        m_capture.reset();
        assignStatus(Status::failed(text.toStdString()));
        log.error("Aufnahme startet nicht: %{public}s", logText);
    };
    // The constructor and start can both fail by throwing. MicrophoneError does not derive from
    // std::exception, so it needs a handler of its own.
    try {
        m_capture = std::make_unique<MicrophoneCapture>(m_graph, device->id, *m_ring,
                                                        m_clipTap.get(), m_zudadavizer);
        // Set before start, so the first rendered sound already has the chosen effect and delay.
        applyEffectAndDelay();
        m_capture->start();
    } catch (const MicrophoneError& error) {
        failed(error.errorDescription(), base::logDescription(error));
        return;
    } catch (const std::exception& error) {
        failed(QString::fromStdString(error.what()), base::logDescription(error));
        return;
    }

    // The observers deliver through the main queue, so a callback may still be waiting when the
    // pipeline is destroyed; the guarded pointer is null by then.
    QPointer<MicrophonePipeline> self(this);
    m_capturedDevice = device;
    // A new sample rate needs a new capture. Without `true`, updateCapture would find the same
    // device running and keep the existing one.
    m_captureObservers.push_back(std::make_unique<AudioPropertyObserver>(
        m_graph, device->id, AudioPropertyAddress{.selector = audioSelector::sampleRate},
        [self] {
            if (self) self->updateCapture(true);
        },
        *m_mainQueue));
    m_captureObservers.push_back(std::make_unique<AudioPropertyObserver>(
        m_graph, device->id, AudioPropertyAddress{.selector = audioSelector::alive},
        [self] {
            if (self) self->checkCaptureDevice();
        },
        *m_mainQueue));

    assignStatus(Status::running(device->name));
    startLevelTimer();
    const MicrophoneRenderer& renderer = m_capture->renderer();
    // The precision 0 prints the rate without decimals, 44100.0 as 44100. A buffer size of 0
    // stands for one the capture could not name.
    log.info("Aufnahme von %{public}s mit %.*f Hz, IO-Puffer %u, Effekt %{public}s", device->name,
             0, renderer.inputRate(), m_capture->bufferFrames().value_or(0u),
             std::string(rawValue(m_effect)));
}

void MicrophonePipeline::stopCapture() {
    checkThread();
    // Observers stop before the capture, so its shutdown does not trigger them. This part also
    // runs without a capture; the rest, including the log line, is skipped then, which makes
    // repeated calls harmless.
    for (auto& observer : m_captureObservers) {
        if (observer->active()) observer->stop();
    }
    m_captureObservers.clear();
    if (!m_capture) return;
    m_capture->stop();
    m_capture.reset();
    m_capturedDevice.reset();
    // The timer goes before the levels are set to 0, so no later tick can fill the meters again.
    if (m_levelTimer) {
        m_levelTimer->stop();
        delete m_levelTimer.data();
    }
    m_levels->set(0, 0);
    log.info("Aufnahme aus");
}

void MicrophonePipeline::openRing() {
    checkThread();
    // Held across both the check and the opening, so another holder of the lock sees the ring
    // either closed or with the opening finished. A failure is logged here and shows to callers
    // through opened().
    std::lock_guard lock(m_ring->lifecycle);
    if (m_ring->opened()) return;
    if (const std::int32_t status = m_ring->open(); status != 0) {
        log.error("Ring nicht offen: errno %d", status);
    }
}

// Works out whether the virtual microphone should be the system's default input, passes that on
// and publishes the conflict and the name of the automatic input. The wish starts as false and
// needs each condition below to hold.
void MicrophonePipeline::updateDefaultInput() {
    checkThread();
    if (!m_started) return;
    bool want = false;
    bool ringOpen = false;
    {
        std::lock_guard lock(m_ring->lifecycle);
        ringOpen = m_ring->opened();
    }
    const MicrophoneDriverInstaller::State& plugin = m_driver->state();
    const bool pluginPresent = plugin.kind == MicrophoneDriverInstaller::State::Kind::installed ||
                               plugin.kind == MicrophoneDriverInstaller::State::Kind::outdated;
    // The installed version must be a whole number above 3: "4" passes, while "3", "4.1" and "?"
    // do not. An outdated module is judged by its own version, not by the one the app carries.
    const std::optional<long long> version = wholeInteger(plugin.version);
    if (m_settings.systemDefault && m_deviceFound && m_onConsole && !m_removing && ringOpen &&
        pluginPresent && version && *version > 3) {
        const MicrophoneAuthorization access = m_access.authorization();
        // An undecided permission counts as possible, since the question may still be answered
        // with yes; denied and restricted do not.
        want = !m_inputs.empty() && (access == MicrophoneAuthorization::authorized ||
                                     access == MicrophoneAuthorization::notDetermined);
    }
    // Called with a false wish as well, so that m_defaultInput learns when the wish ends.
    m_defaultInput->update(want, m_inputs);
    if (m_defaultConflict != m_defaultInput->conflict()) {
        m_defaultConflict = m_defaultInput->conflict();
        Q_EMIT defaultConflictChanged();
    }
    std::optional<std::string> name;
    // Read after the update above, because automaticInput uses the real UID held by
    // m_defaultInput. The signal is sent on a changed name, including a change to or from none.
    if (const auto automatic = automaticInput()) name = automatic->name;
    if (name != m_automaticInputName) {
        m_automaticInputName = std::move(name);
        Q_EMIT automaticInputNameChanged();
    }
}

}  // namespace tessora
