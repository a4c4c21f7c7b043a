#include "NorvKamera/microphone/MicrophonePipeline.h"

#include <mutex>
#include <utility>

#include "NorvKamera/microphone/MicrophoneRingWriter.h"
#include "base/Log.h"
#include "base/SerialQueue.h"
#include "base/Timer.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "microphone"};

}  // namespace

MicrophonePipeline::MicrophonePipeline(base::UserDefaults& defaults, QObject* parent)
    : MicrophonePipeline(defaults, Options{}, parent) {}

MicrophonePipeline::MicrophonePipeline(base::UserDefaults& defaults, Options options,
                                       QObject* parent)
    : QObject(parent),
      m_defaults(defaults),
      m_options(std::move(options)),
      m_ring(std::make_unique<MicrophoneRingWriter>(m_options.ringName)) {}

MicrophonePipeline::~MicrophonePipeline() {
    // The beat holds the ring writer, which goes with us.
    m_heartbeat.reset();
    m_heartbeatQueue.reset();
}

void MicrophonePipeline::setEffect(MicrophoneEffect effect) {
    if (effect == m_effect) return;
    m_effect = effect;
    Q_EMIT effectChanged();
}

void MicrophonePipeline::setRecordingClip(bool recording) {
    if (recording == m_recordingClip) return;
    m_recordingClip = recording;
    Q_EMIT recordingClipChanged();
}

bool MicrophonePipeline::removeDriver() { return false; }

void MicrophonePipeline::refreshDevices() {}

void MicrophonePipeline::setZudadavizer(std::shared_ptr<SprechAnschluss> anschluss) {
    m_zudadavizer = std::move(anschluss);
}

void MicrophonePipeline::start(PrivacyModeQuelle& /*privacy*/) {
    if (m_started) return;
    m_started = true;
    log.info("Mikrofon-Aufnahme ist noch nicht verfügbar, das virtuelle Mikrofon bleibt still");

    {
        std::lock_guard lock(m_ring->lifecycle);
        if (const std::int32_t status = m_ring->open(); status != 0) {
            log.error("Ring nicht offen: errno %d", status);
        }
    }

    // The beat holds the writer alone, never the pipeline; a closed ring makes it a no-op.
    MicrophoneRingWriter* ring = m_ring.get();
    m_heartbeatQueue = std::make_unique<base::SerialQueue>("software.ombrelon.tessora.heartbeat");
    m_heartbeatQueue->post([ring] { ring->heartbeat(); });
    m_heartbeat = std::make_unique<base::Timer>(
        *m_heartbeatQueue, base::Timer::Params{.interval = m_options.heartbeatInterval, .leeway = 0.1},
        [ring] { ring->heartbeat(); });
    m_heartbeat->start();
    Q_EMIT startedChanged();
}

}  // namespace tessora
