#include "CharacterVoice/VoiceProcessor.h"

#include <utility>

namespace tessora {

VoiceProcessor::VoiceProcessor(VoiceProfile profile, double sampleRate)
    : m_profile(std::move(profile)), m_sampleRate(sampleRate) {}

void VoiceProcessor::process(float* /*samples*/, std::int64_t /*count*/) noexcept {
    // No unit exists yet, so every profile leaves the samples as they are.
}

}  // namespace tessora
