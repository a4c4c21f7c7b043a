#pragma once
// Polyphase FIR resampling by three: a Blackman-windowed sinc low-pass of n taps (n odd),
// normalised to unit gain at 0 Hz, used to decimate 48 → 16 kHz and to interpolate back.
// Phase and histories carry over between calls, so a stream's result does not depend on how it
// is cut. Thread: one at a time; nothing allocates after construction.

#include <cstdint>
#include <span>
#include <vector>

namespace tessora {

class Resampler3 final {
public:
    // `taps` must be odd and at least 3.
    Resampler3(std::int64_t taps, double cutoffHz, double sampleRate);

    // Reads `count` samples and writes every third one filtered (the first input after
    // construction or reset, then every third); returns how many it wrote.
    std::int64_t decimate(const float* input, std::int64_t count, float* output) noexcept;
    // Reads `count` samples and writes exactly 3·count.
    void interpolate(const float* input, std::int64_t count, float* output) noexcept;
    void reset() noexcept;

    // (n − 1)/2: the filter's delay in samples at the high rate.
    std::int64_t delay() const noexcept { return (std::int64_t(m_taps.size()) - 1) / 2; }
    std::span<const float> taps() const noexcept { return m_taps; }
    std::int64_t factor() const noexcept { return 3; }

private:
    std::vector<float> m_taps;
    // Each history is kept twice in a row, so the newest n − 1 (or m) samples always stand
    // contiguous at [m_at, m_at + length) without shifting the array on every sample.
    std::vector<float> m_history;
    std::int64_t m_historyAt = 0;
    std::int64_t m_phase = 0;
    std::vector<float> m_upHistory;
    std::int64_t m_upAt = 0;
};

}  // namespace tessora
