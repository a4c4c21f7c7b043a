/*
 * Turns the breath's times into whole sample counts and designs its three filters once, so that
 * next only counts and filters.
 */
#include "CharacterVoice/BreathGenerator.h"

namespace tessora {

// The fade step is a share per sample: at 48000 Hz, 1/1440.
BreathGenerator::BreathGenerator(float levelDB, double silenceMs, double rate)
    : sampleRate(rate),
      level(voicemath::linearGain(levelDB)),
      startAfterSilence(voicemath::durationSamples(silenceMs, rate)),
      inhale(voicemath::secondsSamples(0.95, rate)),
      gap(voicemath::secondsSamples(0.2, rate)),
      exhale(voicemath::secondsSamples(1.15, rate)),
      rest(voicemath::secondsSamples(1.4, rate)),
      noise(0x12345678u),
      inhaleFilter(Biquad::bandPass(1700, 0.9, rate)),
      exhaleFilter(Biquad::bandPass(950, 0.8, rate)),
      bodyFilter(Biquad::lowPass(3500, 0.7071, rate)),
      // the fade lasts 30 ms
      fadeStep(static_cast<float>(1.0 / (0.03 * rate))) {}

}  // namespace tessora
