#pragma once
// A synthetic breath (inhale, gap, exhale, rest: 3.7 s) that starts once the speaker has been
// silent long enough, repeats while the silence lasts, and fades out over 30 ms when speech
// comes back during a cycle.
// Thread: the one thread that processes its stream.

#include <cmath>
#include <cstdint>

#include "CharacterVoice/Biquad.h"
#include "CharacterVoice/Noise.h"
#include "CharacterVoice/VoiceMath.h"

namespace tessora {

struct BreathGenerator {
    double sampleRate;
    float level;
    std::int64_t startAfterSilence;
    std::int64_t inhale;
    std::int64_t gap;
    std::int64_t exhale;
    std::int64_t rest;
    Noise noise;
    Biquad inhaleFilter;
    Biquad exhaleFilter;
    Biquad bodyFilter;
    // -1 while idle
    std::int64_t position = -1;
    float fade = 1;
    float fadeStep;

    BreathGenerator(float levelDB, double silenceMs, double sampleRate);

    bool isActive() const noexcept { return position >= 0; }

    // The sample to add now; `silent` is the number of silent samples counted so far.
    float next(bool speaking, std::int64_t silent) noexcept {
        if (position < 0) {
            if (speaking || silent < startAfterSilence) return 0;
            position = 0;
            fade = 1;
        } else if (speaking) {
            fade -= fadeStep;
            if (!(fade > 0)) {
                position = -1;
                return 0;
            }
        }
        // drawn in every running sample, also in the gap and the rest
        const float n = noise.next();
        float sound = 0;
        if (position < inhale) {
            sound = inhaleFilter.process(n) * shape(progress(position, inhale));
        } else if (position >= inhale + gap && position < inhale + gap + exhale) {
            sound = shape(progress(position - inhale - gap, exhale)) *
                    (1.2f * exhaleFilter.process(n) + 0.15f * bodyFilter.process(n));
        }
        if (++position == inhale + gap + exhale + rest) position = -1;
        return fade * (sound * level * 4.0f);
    }

private:
    static float progress(std::int64_t at, std::int64_t length) noexcept {
        return static_cast<float>(at) / static_cast<float>(length);
    }
    // Swells and ebbs over one phase, leaning toward its end.
    static float shape(float t) noexcept {
        const float s = std::sin(voicemath::pi * t);
        return s * (0.4f * s + 0.6f);
    }
};

}  // namespace tessora
