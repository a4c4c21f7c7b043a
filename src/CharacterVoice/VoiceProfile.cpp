#include "CharacterVoice/VoiceProfile.h"

namespace tessora {

const std::vector<VoiceProfile>& VoiceProfile::all() {
    static const std::vector<VoiceProfile> profiles{
        {"original", "Original"},
        {"kommandant", "Dunkler Kommandant"},
        {"cyborg", "Cyborg"},
        {"kobold", "Kobold"},
        {"funk", "Funkgerät"},
    };
    return profiles;
}

const VoiceProfile& VoiceProfile::original() { return all()[0]; }
const VoiceProfile& VoiceProfile::kommandant() { return all()[1]; }
const VoiceProfile& VoiceProfile::cyborg() { return all()[2]; }
const VoiceProfile& VoiceProfile::kobold() { return all()[3]; }
const VoiceProfile& VoiceProfile::funk() { return all()[4]; }

}  // namespace tessora
