/*
 * Maps the privacy modes to their stored texts and to the German names shown to the user. Writing
 * uses textValue(), and reading searches those same texts, so the two directions cannot drift
 * apart. The display functions have no part in what is stored, so their wording can change without
 * touching saved data.
 */
#include "NorvKamera/core/PrivacyMode.h"

#include <string>

#include <QCoreApplication>

namespace tessora {

// The views point at string literals and stay valid for the whole run.
std::string_view textValue(PrivacyMode mode) {
    switch (mode) {
    case PrivacyMode::live: return "live";
    case PrivacyMode::frozen: return "frozen";
    case PrivacyMode::away: return "away";
    case PrivacyMode::black: return "black";
    }
    // Reached only by a value outside the enum, which is then written as the away sign and not as
    // live.
    return "away";
}

std::optional<PrivacyMode> privacyModeFromText(std::string_view text) {
    // Searches allPrivacyModes: a mode left out of that array could be written but not read back.
    for (const PrivacyMode mode : allPrivacyModes) {
        if (textValue(mode) == text) return mode;
    }
    return std::nullopt;
}

QString title(PrivacyMode mode) {
    switch (mode) {
    case PrivacyMode::live: return QCoreApplication::translate("PrivacyMode", "Live");
    case PrivacyMode::frozen:
        // The third argument is a note for translators but also part of the lookup key, so
        // changing it loses the existing translation.
        return QCoreApplication::translate("PrivacyMode", "Standbild",
                                           "Privat-Knopf: das letzte Bild bleibt stehen");
    case PrivacyMode::away:
        return QCoreApplication::translate(
            "PrivacyMode", "Schild",
            "Privat-Knopf: die anderen sehen ein Schild wie „Bin Kaffee holen“");
    case PrivacyMode::black: return QCoreApplication::translate("PrivacyMode", "Kamera aus");
    }
    return {};
}

// Names the step, where title() names the state: frozen is "Bild einfrieren" here and "Standbild"
// there.
QString actionTitle(PrivacyMode mode) {
    switch (mode) {
    case PrivacyMode::live: return QCoreApplication::translate("PrivacyMode", "Live");
    case PrivacyMode::frozen: return QCoreApplication::translate("PrivacyMode", "Bild einfrieren");
    case PrivacyMode::away: return QCoreApplication::translate("PrivacyMode", "Schild zeigen");
    case PrivacyMode::black: return QCoreApplication::translate("PrivacyMode", "Kamera aus");
    }
    return {};
}

QString detail(PrivacyMode mode) {
    switch (mode) {
    case PrivacyMode::live:
        return QCoreApplication::translate("PrivacyMode", "Die anderen sehen dich live.");
    case PrivacyMode::frozen:
        return QCoreApplication::translate("PrivacyMode", "Die anderen sehen ein Standbild.");
    case PrivacyMode::away:
        return QCoreApplication::translate("PrivacyMode", "Die anderen sehen dein Schild.");
    case PrivacyMode::black:
        return QCoreApplication::translate("PrivacyMode", "Die anderen sehen ein schwarzes Bild.");
    }
    return {};
}

nlohmann::ordered_json encode(PrivacyMode mode) { return std::string(textValue(mode)); }

base::Decoded<PrivacyMode> decodePrivacyMode(const nlohmann::json& value,
                                             base::DecodeContext& context) {
    if (!value.is_string()) return base::unexpected(context.wrongKind(value, "Text"));
    // get_ref reads the string without a copy and throws on another type, so the check above must
    // come first.
    if (const auto mode = privacyModeFromText(value.get_ref<const std::string&>())) return *mode;
    // Text of the right kind but no known mode, such as "Live" with a capital.
    return base::unexpected(context.failure("kein Privat-Modus"));
}

}  // namespace tessora
