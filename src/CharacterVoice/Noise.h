#pragma once
// White noise from xorshift32 (shifts 13, 17, 5): the same seed always gives the same sequence.
// Thread: the one thread that draws from it.

#include <algorithm>
#include <bit>
#include <cstdint>

namespace tessora {

struct Noise {
    std::uint32_t state = 0x12345678u;

    Noise() = default;
    // xorshift never leaves 0, so seeds 0 and 1 both start from 1.
    explicit Noise(std::uint32_t seed) : state(seed > 1 ? seed : 1u) {}

    // A sample in [-1, 1).
    float next() noexcept {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const float value = static_cast<float>(std::bit_cast<std::int32_t>(state)) * 0x1p-31f;
        // States within 64 of 2^31 round up to 2^31 as floats, which would give exactly 1.
        return std::min(value, 0x1.fffffep-1f);
    }
};

}  // namespace tessora
