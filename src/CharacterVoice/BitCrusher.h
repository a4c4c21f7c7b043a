#pragma once
// Quantises to 2^(bits-1) steps per unit of amplitude and holds each value for `hold` samples.
// Two bits or fewer give 2 steps; a hold below 1 behaves like 1.
// Thread: the one thread that processes its stream.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tessora {

struct BitCrusher {
    float levels;
    std::int64_t hold;
    std::int64_t counter = 0;
    float held = 0;

    BitCrusher(std::int64_t bits, std::int64_t holdSamples)
        : levels(std::pow(2.0f, static_cast<float>(std::max<std::int64_t>(bits - 1, 1)))),
          hold(std::max<std::int64_t>(holdSamples, 1)) {}

    float process(float x) noexcept {
        // std::round takes halves away from zero
        if (counter == 0) held = std::round(x * levels) / levels;
        if (++counter >= hold) counter = 0;
        return held;
    }
};

}  // namespace tessora
