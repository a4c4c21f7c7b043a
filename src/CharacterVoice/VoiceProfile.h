#pragma once
// One voice the microphone can give the user, by id and name, and the five built-in voices.
// For now a profile is only its identity: the effect chain (pitch, filters, combs, ring
// modulation, crushing, saturation, compression, gain, breath) is added with the voice effects,
// and until then every voice sounds like "original".
// Thread: any; a plain value, the built-ins are made once on first use.

#include <string>
#include <vector>

namespace tessora {

struct VoiceProfile {
    // "original" is the neutral voice, passed through untouched.
    std::string id;
    std::string name;

    static const VoiceProfile& original();
    static const VoiceProfile& kommandant();
    static const VoiceProfile& cyborg();
    static const VoiceProfile& kobold();
    static const VoiceProfile& funk();
    // The five in the order original, kommandant, cyborg, kobold, funk.
    static const std::vector<VoiceProfile>& all();

    friend bool operator==(const VoiceProfile&, const VoiceProfile&) = default;
};

}  // namespace tessora
