#pragma once
// A feedback comb over a delay line of whole samples; the delayed signal reaches the output only
// through the feedback, so a feedback of 0 passes the input through whatever the mix.
// Owns its delay line, allocated and zeroed at construction. Thread: the one that processes it.

#include <cstdint>
#include <memory>

namespace tessora {

struct CombFilter {
    std::unique_ptr<float[]> buffer;
    std::int64_t size;
    std::int64_t index = 0;
    float feedback;
    // share of the comb in the output, 0 = dry only
    float mix;

    // A delay under one sample gives a one-sample comb.
    CombFilter(double delayMs, float feedback, float mix, double sampleRate);

    float process(float x) noexcept {
        const float w = x + feedback * buffer[index];
        buffer[index] = w;
        if (++index == size) index = 0;
        return x * (1 - mix) + (1 - feedback) * (w * mix);
    }

    void reset() noexcept;
};

}  // namespace tessora
