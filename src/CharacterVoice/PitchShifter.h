#pragma once
// Shifts the pitch with two read taps half a window apart on one delay line, swept by a sawtooth
// and crossfaded with sin²; it delays the signal by half a window. A ratio of exactly 1 passes
// the input through with no delay.
// Owns its delay line (a power of two long), allocated and zeroed at construction.
// Thread: the one thread that processes its stream.

#include <cmath>
#include <cstdint>
#include <memory>

#include "CharacterVoice/VoiceMath.h"

namespace tessora {

struct PitchShifter {
    // playback speed, 2^(semitones/12)
    float ratio;
    std::int64_t windowSamples;
    std::unique_ptr<float[]> buffer;
    std::int64_t mask;
    std::int64_t writeIndex = 0;
    // position of the first tap within the window, in [0, 1)
    float phase = 0;
    float phaseIncrement;
    float window;

    // A window under 16 samples gives 16.
    PitchShifter(float semitones, double windowMs, double sampleRate);

    float process(float x) noexcept {
        if (ratio == 1.0f) return x;
        buffer[writeIndex] = x;
        const float p1 = phase;
        float p2 = phase + 0.5f;
        if (p2 >= 1) p2 -= 1;
        const float g1 = std::sin(voicemath::pi * p1);
        const float g2 = std::sin(voicemath::pi * p2);
        const float u1 = tap(p1);
        const float u2 = tap(p2);
        phase += phaseIncrement;
        if (phase >= 1) {
            phase -= 1;
        } else if (phase < 0) {
            phase += 1;
        }
        writeIndex = (writeIndex + 1) & mask;
        // the weights sum to 1; a tap whose lag wraps has weight 0 just then
        return g1 * g1 * u1 + g2 * g2 * u2;
    }

    void reset() noexcept;

    std::int64_t latencySamples() const noexcept { return ratio == 1.0f ? 0 : windowSamples / 2; }
    std::int64_t maxDelaySamples() const noexcept { return ratio == 1.0f ? 0 : windowSamples + 1; }

private:
    // Reads between samples, linearly; the mask also wraps negative positions.
    float tap(float position) const noexcept {
        const float d = static_cast<float>(writeIndex) - (position * window + 1);
        const float i = std::floor(d);
        const std::int64_t j = static_cast<std::int64_t>(i) & mask;
        return buffer[j] + (d - i) * (buffer[(j + 1) & mask] - buffer[j]);
    }
};

}  // namespace tessora
