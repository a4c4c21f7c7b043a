/*
 * Turns captured microphone blocks into what the virtual microphone and a clip receive. Each block
 * is cut into chunks of at most maxChunk frames, and a chunk goes through the voice effect, the
 * resampler and the delay line, then to the ring and the clip tap. A connection, when there is
 * one, gets the voice before the effect and joins in again after the resampler. The audio callback
 * shares the effect index and the peaks with the main thread as relaxed atomics, and connections
 * change hands through m_uebergabe.
 */
#include "NorvKamera/microphone/MicrophoneRenderer.h"

#include <time.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>

#include <QTimer>

#include "CharacterVoice/VoiceProcessor.h"
#include "CharacterVoice/VoiceProfile.h"
#include "NorvKamera/camera/ClipAudioTap.h"

namespace tessora {

namespace {

// The voice of each MicrophoneEffect, in the effect's order.
const VoiceProfile& profileOfEffect(int index) {
    switch (index) {
    case 1: return VoiceProfile::cyborg();
    case 2: return VoiceProfile::kobold();
    case 3: return VoiceProfile::funk();
    default: return VoiceProfile::original();
    }
}

int validEffect(int index) {
    // An unknown index falls back to 0, the original voice, so the result can index m_processors
    // unchecked.
    return index >= 0 && index < MicrophoneRenderer::effectCount ? index : 0;
}

double seconds(std::uint64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e9; }

// Non-negative floats order like their bit patterns, so the peak words compare as integers.
void raisePeak(std::atomic<std::uint32_t>& word, float peak) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(peak);
    // A load and a store, no read-modify-write: the level timer's swap may lose one peak.
    if (bits > word.load(std::memory_order_relaxed)) word.store(bits, std::memory_order_relaxed);
}

float takePeak(std::atomic<std::uint32_t>& word) {
    // Reading and clearing are one step. Zero bits are 0.0f, so a tick with no callback since the
    // last one reads silence.
    return std::bit_cast<float>(word.exchange(0, std::memory_order_relaxed));
}

std::size_t outputCapacity(double inputRate) {
    // Input frames per output frame. At an input rate of half the outputRate, step is 0.5 and a
    // full chunk needs 2 * maxChunk frames, plus 2 spare. The rate must be above zero.
    const double step = inputRate / MicrophoneRenderer::outputRate;
    return static_cast<std::size_t>(
        std::ceil(static_cast<double>(MicrophoneRenderer::maxChunk) / step) + 2);
}

}  // namespace

std::uint64_t MicrophoneRenderer::monotonicNanoseconds() noexcept {
    timespec now{};
    // On failure the answer is 0, the value render() takes as "no time given" for its hostTimeNs.
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

MicrophoneRenderer::MicrophoneRenderer(MicrophoneRingWriter& ring, ClipAudioTap* clipTap,
                                       std::shared_ptr<SprechAnschluss> connection,
                                       double inputRate, HostNow now)
    : m_inputRate(inputRate),
      m_resampler(maxChunk, inputRate, outputRate),
      m_delayLine(maxDelayFrames),
      m_ring(ring),
      m_clipTap(clipTap),
      m_mono(maxChunk, 0.0f),
      m_out(outputCapacity(inputRate), 0.0f),
      m_now(now != nullptr ? now : &monotonicNanoseconds) {
    m_processors.reserve(effectCount);
    for (int index = 0; index < effectCount; ++index) {
        // Every effect gets its processor up front, so switching during a capture only changes an
        // index and builds nothing in the callback.
        m_processors.push_back(std::make_unique<VoiceProcessor>(profileOfEffect(index), inputRate));
    }
    connect(std::move(connection));
}

MicrophoneRenderer::~MicrophoneRenderer() = default;

void MicrophoneRenderer::connect(std::shared_ptr<SprechAnschluss> connection) {
    // Read before m_connected is overwritten below: only a connection that was already there
    // leaves an old part to free.
    const bool replacing = m_connected;
    if (connection) {
        m_uebergabe.setze(*connection,
                          std::make_unique<SprechAnschluss::Teil>(*connection, maxChunk, m_inputRate));
    } else {
        m_uebergabe.leere();
    }
    m_connected = connection != nullptr;
    if (!replacing) return;
    // A callback that loaded the replaced part just before the swap finishes with it long before
    // this; the hand-over frees it only once it has counted a callback since the swap.
    QTimer::singleShot(std::chrono::milliseconds(releaseDelayMs), Qt::PreciseTimer,
                       [this, alive = std::weak_ptr<int>(m_alive)] {
                           // The renderer may be gone when the timer fires; the lock then fails
                           // and this is not touched.
                           if (alive.lock()) m_uebergabe.raeumeAuf();
                       });
}

void MicrophoneRenderer::setDelay(double milliseconds) noexcept {
    m_delayLine.setDelay(milliseconds);
}

const VoiceProcessor& MicrophoneRenderer::processor(int index) const noexcept {
    // Same fallback as in render(), so latency() describes the voice that really runs.
    return *m_processors[static_cast<std::size_t>(validEffect(index))];
}

double MicrophoneRenderer::latency(int effectIndex) const {
    // The effect's share alone; the delay set through setDelay() is not in it.
    return processor(effectIndex).latency();
}

float MicrophoneRenderer::takeInputPeak() noexcept { return takePeak(m_inputPeakBits); }
float MicrophoneRenderer::takeOutputPeak() noexcept { return takePeak(m_outputPeakBits); }

void MicrophoneRenderer::stopped() { m_uebergabe.aufnahmeGestoppt(); }

// Silence takes the full path of render(), so the ring and the clip keep receiving frames and the
// delay line moves on.
void MicrophoneRenderer::renderSilence(std::int64_t frames, std::uint64_t hostTimeNs) noexcept {
    static constexpr std::array<float, maxChunk> zeros{};
    for (std::int64_t first = 0; first < frames; first += maxChunk) {
        const std::int64_t count = std::min(maxChunk, frames - first);
        // Each chunk starts later by the frames before it: 480 frames at 48000 per second are
        // 10,000,000 ns.
        const auto offsetNs = static_cast<std::uint64_t>(static_cast<double>(first) / m_inputRate * 1e9);
        // An unknown time stays 0, so that render() reads the clock; 0 plus an offset would pass
        // for a real time.
        render(zeros.data(), count, 1, hostTimeNs != 0 ? hostTimeNs + offsetNs : 0);
    }
}

void MicrophoneRenderer::render(const float* samples, std::int64_t frames, int stride,
                                std::uint64_t hostTimeNs) noexcept {
    // Read once: the whole callback runs one effect even while the main thread switches.
    VoiceProcessor& voice =
        *m_processors[static_cast<std::size_t>(validEffect(m_effectIndex.load(std::memory_order_relaxed)))];
    // Taken on every callback, so a tap armed while this callback runs still gets a real time.
    const double callbackSeconds = seconds(hostTimeNs != 0 ? hostTimeNs : m_now());
    // What leaves now was captured earlier, by the delay and the voice's latency. A callback at
    // 10.0 s with 0.1 s of delay and 0.02 s of latency stamps the clip 9.88 s.
    const double clipStart = callbackSeconds -
                             static_cast<double>(m_delayLine.requested()) / outputRate -
                             voice.latency();
    // Taken before the early return, so an empty callback passes through the hand-over too, and
    // held until render() ends, across all chunks.
    const SprechAnschluss::Uebergabe::Zugriff zugriff(m_uebergabe);
    SprechAnschluss::Teil* const teil = zugriff.teil();
    if (frames < 1 || samples == nullptr) return;
    // Only the first channel of interleaved input is used: stride 2 reads samples 0, 2, 4. A
    // stride below 1 counts as 1.
    const std::int64_t step = std::max(stride, 1);

    float inPeak = 0;
    float outPeak = 0;
    float* const mono = m_mono.data();
    float* const out = m_out.data();
    for (std::int64_t first = 0; first < frames; first += maxChunk) {
        const std::int64_t count = std::min(maxChunk, frames - first);
        for (std::int64_t i = 0; i < count; ++i) {
            const float sample = samples[(first + i) * step];
            mono[i] = sample;
            // With the running peak as first argument, a NaN sample loses the comparison and never
            // reaches the level.
            inPeak = std::max(inPeak, std::abs(sample));
        }
        // The speaking direction hears the voice before the effect.
        if (teil != nullptr) teil->fuelleEingang(mono, count);
        // Works in place: from here on mono no longer holds the untouched voice.
        voice.process(mono, count);
        const std::int64_t produced = m_resampler.process(mono, count, out);
        // Counted in input frames at the input rate, so it is the chunk's real time within the
        // callback, however many frames the resampler produced.
        const double offset = static_cast<double>(first) / m_inputRate;
        if (teil != nullptr) {
            // Comes after the effect and before the delay line, so what it adds keeps its own
            // sound but is delayed, metered and written like the voice.
            teil->mische(out, produced,
                         hostTimeNs != 0 ? callbackSeconds + offset : seconds(m_now()));
        }
        m_delayLine.process(out, produced);
        // Measured after the delay, on exactly the samples the ring gets.
        for (std::int64_t i = 0; i < produced; ++i) outPeak = std::max(outPeak, std::abs(out[i]));
        KameraMicWriterWrite(m_ring.state(), out, static_cast<std::uint32_t>(produced));
        if (m_clipTap != nullptr && produced >= 1) m_clipTap->write(out, produced, clipStart + offset);
    }
    // One update per callback, not per chunk; the word keeps the highest peak until the level
    // timer takes it.
    raisePeak(m_inputPeakBits, inPeak);
    raisePeak(m_outputPeakBits, outPeak);
}

}  // namespace tessora
