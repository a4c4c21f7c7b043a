/*
 * Converts decibels and milliseconds once into the linear factors process uses.
 */
#include "CharacterVoice/Compressor.h"

#include "CharacterVoice/VoiceMath.h"

namespace tessora {

namespace {

// After the given time a step is about 63 % covered: 10 ms at 48000 Hz are 480 samples, giving
// about 0.9979.
float onePole(double milliseconds, double sampleRate) {
    return static_cast<float>(std::exp(-1.0 / (milliseconds * sampleRate / 1000.0)));
}

}  // namespace

Compressor::Compressor(float thresholdDB, float compressionRatio, double attackMs,
                       double releaseMs, float makeupDB, double sampleRate)
    : threshold(voicemath::linearGain(thresholdDB)),
      ratio(compressionRatio),
      attack(onePole(attackMs, sampleRate)),
      release(onePole(releaseMs, sampleRate)),
      makeup(voicemath::linearGain(makeupDB)) {}

}  // namespace tessora
