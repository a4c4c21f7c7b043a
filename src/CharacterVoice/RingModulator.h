#pragma once
// Multiplies the signal with a sine: depth 0 passes it unchanged, depth 1 multiplies it fully.
// Thread: the one thread that processes its stream.

#include <cmath>

#include "CharacterVoice/VoiceMath.h"

namespace tessora {

struct RingModulator {
    // in cycles, 0 <= phase < 1
    float phase = 0;
    // cycles per sample
    float increment;
    float depth;

    RingModulator(double frequency, float modulationDepth, double sampleRate)
        : increment(static_cast<float>(frequency / sampleRate)), depth(modulationDepth) {}

    float process(float x) noexcept {
        const float g = std::sin(voicemath::twoPi * phase);
        phase += increment;
        if (phase >= 1) phase -= 1;
        return x * (1 - depth + g * depth);
    }
};

}  // namespace tessora
