#pragma once
// tanh saturation scaled so that ±1 stays ±1; larger inputs approach ±norm.
// Thread: any; it keeps no state between samples.

#include <algorithm>
#include <cmath>

namespace tessora {

struct SoftClipper {
    float drive;
    float norm;

    // A drive below 0.01 behaves like 0.01.
    explicit SoftClipper(float driveAmount)
        : drive(std::max(driveAmount, 0.01f)), norm(1.0f / std::tanh(drive)) {}

    float process(float x) const noexcept { return norm * std::tanh(drive * x); }
};

}  // namespace tessora
