// The pipeline's start and the events that feed its decision: privacy mode, console session,
// the graph's devices, default input and restarts, use of the virtual microphone, the captured
// device, and the plug-in's installation and removal.

#include <mutex>
#include <utility>

#include "NorvKamera/microphone/LoginSession.h"
#include "NorvKamera/microphone/MicrophoneCapture.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/microphone/MicrophoneRingWriter.h"
#include "NorvKamera/microphone/MicrophoneSettings.h"
#include "NorvKamera/microphone/PrivacyModeQuelle.h"
#include "NorvKamera/speech/AudioPropertyObserver.h"
#include "base/Log.h"
#include "base/MainQueue.h"
#include "base/SerialQueue.h"
#include "base/Timer.h"
#include "base/UserDefaults.h"
#include "microphone-ring/MicrophoneRing.h"
#include "platform/pipewire/PipeWireGraph.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "microphone"};

// Grace before use ends, so a program that closes and reopens the virtual microphone at once
// does not stop and restart the real one.
constexpr double stopDelaySeconds = 1.0;
// After an install or removal the restarted daemon needs a moment before the device shows.
constexpr double pluginRefreshSeconds = 2.0;

}  // namespace

void MicrophonePipeline::start(PrivacyModeQuelle& privacy) {
    checkThread();
    if (m_started) return;
    m_started = true;
    Q_EMIT startedChanged();

    QPointer<MicrophonePipeline> self(this);
    // The session may have moved since construction; from here on its signal keeps us current.
    if (m_console) m_onConsole = m_console->onConsole();
    // The current mode first; the first decision runs before the rest is wired.
    m_privacy = privacy.privacyMode();
    updateCapture(false);
    privacy.observePrivacyMode([self](PrivacyMode mode) {
        if (!self || mode == self->m_privacy) return;
        self->m_privacy = mode;
        self->updateCapture(false);
    });

    if (m_console) {
        QObject::connect(m_console.get(), &LoginSession::onConsoleChanged, this,
                         [this](bool onConsole) { setOnConsole(onConsole); });
    }

    const auto observe = [this, self](std::uint32_t selector, void (MicrophonePipeline::*handler)()) {
        m_systemObservers.push_back(std::make_unique<AudioPropertyObserver>(
            m_graph, audioSystemObject, AudioPropertyAddress{.selector = selector},
            [self, handler] {
                if (self) (self.data()->*handler)();
            },
            *m_mainQueue));
    };
    observe(audioSelector::devices, &MicrophonePipeline::refreshDevices);
    m_systemObservers.push_back(std::make_unique<AudioPropertyObserver>(
        m_graph, audioSystemObject, AudioPropertyAddress{.selector = audioSelector::defaultInput},
        [self] {
            if (self) self->updateCapture(false);
        },
        *m_mainQueue));
    observe(audioSelector::serviceRestarted, &MicrophonePipeline::audioServerRestarted);

    // The beat holds the writer alone, never the pipeline; a closed ring makes it a no-op. The
    // writer is declared before the queue and the timer, so it outlives every beat.
    MicrophoneRingWriter* ring = m_ring.get();
    m_heartbeatQueue = std::make_unique<base::SerialQueue>("software.ombrelon.tessora.heartbeat");
    m_heartbeatQueue->post([ring] { ring->heartbeat(); });
    m_heartbeat = std::make_unique<base::Timer>(
        *m_heartbeatQueue, base::Timer::Params{.interval = m_heartbeatInterval, .leeway = 0.1},
        [ring] { ring->heartbeat(); });
    m_heartbeat->start();

    refreshDevices();
}

void MicrophonePipeline::setOnConsole(bool onConsole) {
    checkThread();
    if (onConsole == m_onConsole) return;
    m_onConsole = onConsole;
    log.info("Sitzung %{public}s", std::string(onConsole ? "am Bildschirm" : "im Hintergrund"));
    if (onConsole) {
        refreshDevices();
        return;
    }
    stopCapture();
    closeAndUnlinkRing();
    m_usage->setActive(false);
    updateCapture(false);
}

void MicrophonePipeline::closeAndUnlinkRing() {
    m_ring->close();
    // The name goes too, so that another session's copy of the program can take it.
    KameraMicUnlink(m_ringName ? m_ringName->c_str() : nullptr);
}

void MicrophonePipeline::refreshDevices() {
    checkThread();
    std::vector<AudioInputDevice> inputs = audioInputDevices(m_graph, virtualMicrophoneUID);
    m_inputs = std::move(inputs);
    Q_EMIT inputsChanged();

    bool found = false;
    if (const auto virtualID = audioDeviceID(m_graph, virtualMicrophoneUID)) {
        if (!m_usageObserver || m_usageObserverDevice != *virtualID) {
            if (m_usageObserver) m_usageObserver->stop();
            QPointer<MicrophonePipeline> self(this);
            m_usageObserver = std::make_unique<AudioPropertyObserver>(
                m_graph, *virtualID, AudioPropertyAddress{.selector = audioSelector::runningSomewhere},
                [self] {
                    if (self) self->checkUsage();
                },
                *m_mainQueue);
            m_usageObserverDevice = *virtualID;
        }
        found = true;
    } else if (m_usageObserver) {
        m_usageObserver->stop();
        m_usageObserver.reset();
    }

    if (m_deviceFound != found) {
        m_deviceFound = found;
        Q_EMIT deviceFoundChanged();
        log.info("Virtuelles Mikrofon %{public}s", std::string(found ? "gefunden" : "fehlt"));
    }

    m_driver->refresh();
    const auto plugin = m_driver->state().kind;
    const bool pluginPresent = plugin == MicrophoneDriverInstaller::State::Kind::installed ||
                               plugin == MicrophoneDriverInstaller::State::Kind::outdated;
    if ((m_deviceFound || pluginPresent) && m_onConsole && !m_removing) openRing();

    m_usage->setActive(m_deviceFound && m_onConsole);

    if (m_capture) {
        bool present = false;
        for (const AudioInputDevice& device : m_inputs) present = present || device.id == m_capture->device();
        if (!present) {
            log.info("Eingabegerät der Aufnahme ist weg");
            stopCapture();
        }
    }
    checkUsage();
}

void MicrophonePipeline::checkUsage() {
    checkThread();
    bool running = false;
    if (m_usageObserver) {
        // RUNNING is the daemon's word for "some program pulls from this node".
        const auto snapshot = m_graph.snapshot();
        const platform::GraphNode* node = snapshot->nodeBySerial(m_usageObserverDevice);
        running = node && node->state == platform::GraphNodeState::running;
    }
    if (running) {
        if (m_stopDelay) std::exchange(m_stopDelay, {})();
        if (!m_inUse) {
            assignInUse(true);
            log.info("Ein Programm nutzt das virtuelle Mikrofon");
        }
        updateCapture(false);
        return;
    }
    if (m_inUse && !m_stopDelay) {
        QPointer<MicrophonePipeline> self(this);
        m_stopDelay = after(stopDelaySeconds, [self] {
            if (!self) return;
            self->m_stopDelay = {};
            self->assignInUse(false);
            log.info("Kein Programm nutzt das virtuelle Mikrofon mehr");
            self->updateCapture(false);
        });
    }
    updateCapture(false);
}

void MicrophonePipeline::checkCaptureDevice() {
    checkThread();
    if (!m_capturedDevice) return;
    const auto snapshot = m_graph.snapshot();
    // A device that left the registry is dead; one that is still listed lives.
    if (snapshot->nodeBySerial(m_capturedDevice->id)) return;
    stopCapture();
    refreshDevices();
}

void MicrophonePipeline::audioServerRestarted() {
    checkThread();
    log.info("PipeWire neu gestartet");
    stopCapture();
    if (m_usageObserver) {
        m_usageObserver->stop();
        m_usageObserver.reset();
    }
    if (m_usage->active()) {
        m_usage->setActive(false);
        m_usage->setActive(true);
    }
    refreshDevices();
}

void MicrophonePipeline::scheduleRefreshAfterPluginChange() {
    QPointer<MicrophonePipeline> self(this);
    after(pluginRefreshSeconds, [self] {
        if (!self) return;
        self->m_driver->refresh();
        self->refreshDevices();
    });
}

bool MicrophonePipeline::installPlugin() {
    checkThread();
    const bool installed = m_driver->install();
    if (installed) scheduleRefreshAfterPluginChange();
    return installed;
}

void MicrophonePipeline::removePlugin() {
    checkThread();
    m_removing = true;
    stopCapture();
    updateDefaultInput();
    if (m_driver->remove()) {
        closeAndUnlinkRing();
        if (m_usageObserver) {
            m_usageObserver->stop();
            m_usageObserver.reset();
        }
        if (m_stopDelay) std::exchange(m_stopDelay, {})();
        assignInUse(false);
        m_removing = false;
        scheduleRefreshAfterPluginChange();
    } else {
        m_removing = false;
    }
    updateCapture(false);
}

bool MicrophonePipeline::removeDriver() {
    checkThread();
    setTesting(false);
    m_removing = true;
    stopCapture();
    updateDefaultInput();
    if (m_driver->remove()) {
        closeAndUnlinkRing();
        m_defaults.remove(std::string(MicrophoneSettingsStore::key));
        return true;
    }
    m_removing = false;
    updateCapture(false);
    return false;
}

}  // namespace tessora
