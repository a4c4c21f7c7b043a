#include "CharacterRender/tracking/OneEuroFilter.h"

#include <cmath>

namespace tessora {

namespace {

// 2π as the 32-bit constant the filter's factors are specified with.
constexpr float twoPi = 6.2831850f;

// 1 / (1 + τ / Δ), τ first, all in 32 bits.
float smoothing(float cutoff, float delta) {
    const float tau = 1.0f / (twoPi * cutoff);
    return 1.0f / (1.0f + tau / delta);
}

}  // namespace

float OneEuroFilter::filter(float value, double t) {
    // one NaN or infinity would stay in x until a reset: it is left out
    if (!std::isfinite(value)) return x ? *x : value;
    // also when either time is NaN: !(t > time)
    if (!x || !time || !(t > *time)) {
        x = value;
        dx = 0;
        time = t;
        return value;
    }
    const auto delta = static_cast<float>(t - *time);
    const float raw = (value - *x) / delta;
    dx = dx + smoothing(derivativeCutoff, delta) * (raw - dx);
    const float cutoff = minCutoff + beta * std::fabs(dx);
    x = *x + smoothing(cutoff, delta) * (value - *x);
    time = t;
    return *x;
}

void OneEuroFilter::reset() {
    x.reset();
    dx = 0;
    time.reset();
}

}  // namespace tessora
