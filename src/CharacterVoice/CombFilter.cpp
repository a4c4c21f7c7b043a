/*
 * Sizes and clears the delay line; process needs at least one sample and an index below the size.
 */
#include "CharacterVoice/CombFilter.h"

#include <algorithm>

#include "CharacterVoice/VoiceMath.h"

namespace tessora {

CombFilter::CombFilter(double delayMs, float feedbackGain, float mixShare, double sampleRate)
    : size(std::max<std::int64_t>(voicemath::durationSamples(delayMs, sampleRate), 1)),
      feedback(feedbackGain),
      mix(mixShare) {
    buffer = std::make_unique<float[]>(static_cast<std::size_t>(size));
}

// Feedback and mix stay as they are.
void CombFilter::reset() noexcept {
    std::fill_n(buffer.get(), size, 0.0f);
    index = 0;
}

}  // namespace tessora
