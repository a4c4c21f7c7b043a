#pragma once
// Tells speech from silence by a 10 ms envelope against a threshold, with a hangover that keeps
// reporting speech after the envelope falls back. A new detector reports silence at once.
// Thread: the one thread that processes its stream.

#include <cmath>
#include <cstdint>

namespace tessora {

struct VoiceActivityDetector {
    // linear
    float threshold;
    // one-pole coefficient of the envelope
    float smoothing;
    std::int64_t hangoverSamples;
    float envelope = 0;
    std::int64_t sinceSpeech;
    // samples since the last speech, hangover excluded
    std::int64_t silentSamples = 0;

    VoiceActivityDetector(float thresholdDB, double hangoverMs, double sampleRate);

    // True while speech is present, the hangover included.
    bool process(float x) noexcept {
        envelope = smoothing * envelope + std::fabs(x) * (1 - smoothing);
        sinceSpeech = envelope > threshold ? 0 : sinceSpeech + 1;
        if (sinceSpeech < hangoverSamples) {
            silentSamples = 0;
            return true;
        }
        ++silentSamples;
        return false;
    }
};

}  // namespace tessora
