#pragma once
// The work of one capture callback: the first channel of the captured input, in chunks of at
// most 1024 frames, goes (before any effect) to the speaking connection's 16 kHz input, through
// the selected voice effect at the device's rate, is resampled to 48 kHz, gets the translated
// voice mixed over it, passes the delay line and goes into the microphone ring and the clip
// audio tap. The input and output peaks wait in two words for the level meters.
// Thread: render() on the capture's real-time thread (no lock, no allocation, no system call
// but the monotonic clock); everything else on the main thread. The two share only atomics: the
// effect index, the delay, the peak words and the published connection part.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "NorvKamera/microphone/MicrophoneRingWriter.h"
#include "NorvKamera/speech/DelayLine.h"
#include "NorvKamera/speech/SprechAnschluss.h"
#include "NorvKamera/speech/StreamResampler.h"

namespace tessora {

class ClipAudioTap;
class VoiceProcessor;

class MicrophoneRenderer final {
public:
    // The ring's rate.
    static constexpr double outputRate = MicrophoneRingWriter::sampleRate;
    // The largest chunk of input frames processed at once; every buffer is sized for it.
    static constexpr std::int64_t maxChunk = 1024;
    // 0.2 s at 48 kHz.
    static constexpr std::int64_t maxDelayFrames = static_cast<std::int64_t>(outputRate * 0.2);
    // One processor per MicrophoneEffect, in its order.
    static constexpr int effectCount = 4;
    // How long a replaced connection part stays alive for a callback that may still use it.
    static constexpr int releaseDelayMs = 2000;

    // CLOCK_MONOTONIC in nanoseconds; the time a callback without a stamp is taken at.
    using HostNow = std::uint64_t (*)() noexcept;
    static std::uint64_t monotonicNanoseconds() noexcept;

    // Builds the four processors at `inputRate`, the resampler, the delay line and the buffers,
    // then connect(connection). The ring, the tap and the main event loop outlive the renderer.
    MicrophoneRenderer(MicrophoneRingWriter& ring, ClipAudioTap* clipTap,
                       std::shared_ptr<SprechAnschluss> connection, double inputRate,
                       HostNow now = &monotonicNanoseconds);
    ~MicrophoneRenderer();
    MicrophoneRenderer(const MicrophoneRenderer&) = delete;
    MicrophoneRenderer& operator=(const MicrophoneRenderer&) = delete;

    // Main thread: attaches the speaking direction (none detaches). A replaced part is freed
    // 2.0 s later on the main event loop, once a callback has passed since the swap.
    void connect(std::shared_ptr<SprechAnschluss> connection);
    // Main thread: round(ms / 1000 × 48000) half away from zero, clamped to 0…9600.
    void setDelay(double milliseconds) noexcept;
    // The effect's MicrophoneEffect ordinal; a value outside 0…3 renders as 0.
    void setEffectIndex(int index) noexcept { m_effectIndex.store(index, std::memory_order_relaxed); }
    int effectIndex() const noexcept { return m_effectIndex.load(std::memory_order_relaxed); }
    int delayFrames() const noexcept { return static_cast<int>(m_delayLine.requested()); }
    // Seconds of delay the effect at `effectIndex` adds (out of range: effect 0's).
    double latency(int effectIndex) const;
    double inputRate() const noexcept { return m_inputRate; }

    // The largest magnitude since the last call, and 0 from now on.
    float takeInputPeak() noexcept;
    float takeOutputPeak() noexcept;

    // Real-time thread: `frames` interleaved frames of `stride` floats (the first is used);
    // `hostTimeNs` is when the first frame was captured, in CLOCK_MONOTONIC ns, or 0 when
    // unknown. Fewer than 1 frame changes nothing.
    void render(const float* samples, std::int64_t frames, int stride,
                std::uint64_t hostTimeNs) noexcept;
    // Real-time thread: `frames` frames of silence through the same road, for input that never
    // arrived (CaptureGaps), so that what follows keeps its place in time.
    void renderSilence(std::int64_t frames, std::uint64_t hostTimeNs) noexcept;

    // Main thread, once no callback runs any more: replaced connection parts go at once.
    void stopped();

private:
    const VoiceProcessor& processor(int index) const noexcept;

    const double m_inputRate;
    std::vector<std::unique_ptr<VoiceProcessor>> m_processors;
    StreamResampler m_resampler;
    DelayLine m_delayLine;
    MicrophoneRingWriter& m_ring;
    ClipAudioTap* const m_clipTap;
    std::vector<float> m_mono;
    std::vector<float> m_out;
    const HostNow m_now;

    std::atomic<int> m_effectIndex{0};
    std::atomic<std::uint32_t> m_inputPeakBits{0};
    std::atomic<std::uint32_t> m_outputPeakBits{0};
    SprechAnschluss::Uebergabe m_uebergabe;
    // Main thread: whether a part is published, so only a replacement arms the release timer.
    bool m_connected = false;
    // Expires with the renderer, so a release timer that fires later does nothing.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    static_assert(std::atomic<int>::is_always_lock_free);
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
};

}  // namespace tessora
