/*
 * Turns dB, milliseconds and a sample rate into the per-sample values that the header's process()
 * compares and counts with.
 */
#include "CharacterVoice/VoiceActivityDetector.h"

#include "CharacterVoice/VoiceMath.h"

namespace tessora {

// sinceSpeech is initialised from hangoverSamples, so the header must keep declaring
// hangoverSamples first.
VoiceActivityDetector::VoiceActivityDetector(float thresholdDB, double hangoverMs,
                                             double sampleRate)
    : threshold(voicemath::linearGain(thresholdDB)),
      // a 10 ms time constant
      smoothing(static_cast<float>(std::exp(-1.0 / (0.01 * sampleRate)))),
      hangoverSamples(voicemath::durationSamples(hangoverMs, sampleRate)),
      sinceSpeech(hangoverSamples) {}

}  // namespace tessora
