/*
 * Sets up the sweep and delay line that process() runs on, and silences them again for a new
 * stream.
 */
#include "CharacterVoice/PitchShifter.h"

#include <algorithm>

namespace tessora {

PitchShifter::PitchShifter(float semitones, double windowMs, double sampleRate)
    : ratio(std::pow(2.0f, semitones / 12.0f)),
      windowSamples(std::max<std::int64_t>(voicemath::durationSamples(windowMs, sampleRate), 16)),
      window(static_cast<float>(windowSamples)) {
    // At +12 semitones ratio is 2: the lag shrinks by one each sample, so the tap reads at double
    // speed.
    phaseIncrement = (1 - ratio) / window;
    std::int64_t length = 2;
    // room for the longest lag (window + 1) and the interpolation's next sample
    while (length < windowSamples + 8) length *= 2;
    // A window of 480 needs 488, giving length 512 and mask 511.
    mask = length - 1;
    buffer = std::make_unique<float[]>(static_cast<std::size_t>(length));
}

void PitchShifter::reset() noexcept {
    std::fill_n(buffer.get(), mask + 1, 0.0f);
    writeIndex = 0;
    phase = 0;
}

}  // namespace tessora
