/*
 * Converts the voice effect between its enum value, stored text, translated label and JSON.
 * rawValue spells the stored texts for both directions: encode writes them and
 * microphoneEffectFromText compares against them, so an encoded effect decodes to the same value.
 */
#include "NorvKamera/microphone/MicrophoneEffect.h"

#include <QCoreApplication>

namespace tessora {

std::string_view rawValue(MicrophoneEffect effect) {
    switch (effect) {
    case MicrophoneEffect::original: return "original";
    case MicrophoneEffect::cyborg: return "cyborg";
    case MicrophoneEffect::kobold: return "kobold";
    case MicrophoneEffect::funk: return "funk";
    }
    // Reached for a number outside the enumerators, which is then stored as "original".
    return "original";
}

std::optional<MicrophoneEffect> microphoneEffectFromText(std::string_view text) {
    // The comparison is exact, so "Funk" finds nothing while "funk" matches. An effect left out of
    // allMicrophoneEffects would still be encoded but could not be read back.
    for (MicrophoneEffect effect : allMicrophoneEffects) {
        if (rawValue(effect) == text) {
            return effect;
        }
    }
    return std::nullopt;
}

QString label(MicrophoneEffect effect) {
    switch (effect) {
    case MicrophoneEffect::original:
        return QCoreApplication::translate("MicrophoneEffect", "Original", "Stimmeffekt");
    case MicrophoneEffect::cyborg:
        return QCoreApplication::translate("MicrophoneEffect", "Cyborg", "Stimmeffekt");
    case MicrophoneEffect::kobold:
        return QCoreApplication::translate("MicrophoneEffect", "Kobold", "Stimmeffekt");
    case MicrophoneEffect::funk:
        return QCoreApplication::translate("MicrophoneEffect", "Funkgerät", "Stimmeffekt");
    }
    return {};
}

nlohmann::ordered_json encode(MicrophoneEffect effect) { return std::string(rawValue(effect)); }

base::Decoded<MicrophoneEffect> decodeMicrophoneEffect(const nlohmann::json& value,
                                                       base::DecodeContext& context) {
    // Must come before get_ref below, which throws on a value that holds no string.
    if (!value.is_string()) {
        return base::unexpected(context.wrongKind(value, "Text"));
    }
    const auto effect = microphoneEffectFromText(value.get_ref<const std::string&>());
    if (!effect) {
        return base::unexpected(context.failure("unbekannter Stimmeffekt"));
    }
    return *effect;
}

}  // namespace tessora
