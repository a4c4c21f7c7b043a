#pragma once
// A feed-forward compressor on a peak envelope with one-pole attack and release; below the
// threshold it only applies the make-up gain.
// Thread: the one thread that processes its stream.

#include <cmath>

namespace tessora {

struct Compressor {
    // linear
    float threshold;
    float ratio;
    // one-pole coefficients
    float attack;
    float release;
    // linear
    float makeup;
    float envelope = 0;

    Compressor(float thresholdDB, float compressionRatio, double attackMs, double releaseMs,
               float makeupDB, double sampleRate);

    float process(float x) noexcept {
        const float level = std::fabs(x);
        const float k = envelope < level ? attack : release;
        envelope = envelope * k + level * (1 - k);
        const float gain =
            envelope > threshold ? std::pow(envelope / threshold, 1.0f / ratio - 1.0f) : 1.0f;
        return x * gain * makeup;
    }
};

}  // namespace tessora
