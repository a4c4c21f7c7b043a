#pragma once
// The virtual microphone's voice effect: its stored text, its label and its JSON coding. Profiles
// store one as their voice; the renderer and the effect buttons use the case order as an index.
// Thread: any; pure functions. A text outside the four raw values reads as nothing
// (microphoneEffectFromText) or as a DecodeFailure (decodeMicrophoneEffect).

#include <array>
#include <optional>
#include <string_view>

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "base/DecodeContext.h"

namespace tessora {

// The order is the effect index of the renderer and the buttons; do not reorder.
enum class MicrophoneEffect { original, cyborg, kobold, funk };

inline constexpr std::array<MicrophoneEffect, 4> allMicrophoneEffects{
    MicrophoneEffect::original, MicrophoneEffect::cyborg, MicrophoneEffect::kobold,
    MicrophoneEffect::funk};

// "original", "cyborg", "kobold", "funk".
std::string_view rawValue(MicrophoneEffect effect);
std::optional<MicrophoneEffect> microphoneEffectFromText(std::string_view text);

// "Original", "Cyborg", "Kobold", "Funkgerät", translated in the context "MicrophoneEffect".
QString label(MicrophoneEffect effect);

// The raw value as a JSON string.
nlohmann::ordered_json encode(MicrophoneEffect effect);
// A string holding one of the raw values; anything else fails at the context's path.
base::Decoded<MicrophoneEffect> decodeMicrophoneEffect(const nlohmann::json& value,
                                                       base::DecodeContext& context);

}  // namespace tessora
