#pragma once
// The One-Euro filter: an adaptive low-pass whose cut-off rises with the signal's speed, so a
// still head stays steady and a moving one lags little. For samples at irregular times on the
// caller's clock (seconds); the filter reads no clock. A sample whose time does not advance passes
// through and restarts the speed estimate; a value that is not finite changes nothing and gets the
// last filtered value back.
// Thread: a plain value, one owner at a time; no allocation.

#include <optional>

namespace tessora {

struct OneEuroFilter {
    float minCutoff;         // Hz while the signal is still
    float beta;              // growth of the cut-off with speed
    float derivativeCutoff;  // Hz, for the speed itself
    std::optional<float> x{};
    float dx = 0;
    std::optional<double> time{};

    OneEuroFilter(float minCutoff, float beta, float derivativeCutoff)
        : minCutoff(minCutoff), beta(beta), derivativeCutoff(derivativeCutoff) {}

    float filter(float value, double t);
    void reset();
};

}  // namespace tessora
