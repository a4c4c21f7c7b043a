#pragma once
// Converts one continuous mono float stream between two sample rates, block by block: an
// eighth-order low-pass when converting down, then four-point Catmull-Rom interpolation. Three
// history samples and a fractional read position carry over, so blocks join without seams.
// Thread: the one real-time callback that owns the stream; process() never allocates, locks or
// calls the system. Construction allocates everything and throws std::invalid_argument.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "NorvKamera/speech/ResamplerLowPass.h"

namespace tessora {

class StreamResampler {
public:
    // Rates must be finite and within 1000–768000 Hz, maxInput at least 1; otherwise throws
    // std::invalid_argument with a German text naming the value.
    StreamResampler(std::int64_t maxInput, double inputRate, double outputRate);

    // Resamples the first min(count, maxInput) samples of `input` (a negative count is 0) into
    // `output`, which holds at least ceil(maxInput / step) + 2 floats; returns how many it wrote.
    // With equal rates `output` may be `input`.
    std::int64_t process(const float* input, std::int64_t count, float* output) noexcept;

    double inputRate() const noexcept { return inputRate_; }
    double outputRate() const noexcept { return outputRate_; }
    std::int64_t maxInput() const noexcept { return maxInput_; }
    // Input samples per output sample; callers size their output buffer from it.
    double step() const noexcept { return step_; }
    // The designed sections in cascade order; empty unless converting down.
    std::span<const ResamplerLowPass> filters() const noexcept {
        return {filters_.data(), static_cast<std::size_t>(filterCount_)};
    }

private:
    double inputRate_;
    double outputRate_;
    std::int64_t maxInput_;
    double step_;
    // Read position of the next output sample, relative to the first sample of the next block.
    double position_ = 0;
    // Three filtered history samples, then the current block.
    std::vector<float> work_;
    std::array<ResamplerLowPass, 4> filters_{};
    std::int64_t filterCount_ = 0;
};

}  // namespace tessora
