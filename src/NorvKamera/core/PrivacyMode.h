#pragma once
// What the others see of the outgoing picture: live, a still, the away sign or black. The model
// holds the current state; the settings store only what the privacy button switches to.
// Any thread for the value and its coding; the texts are Qt translations (main thread).
// Stored as its text value; decodePrivacyMode fails on anything but the four exact texts.

#include <array>
#include <optional>
#include <string_view>

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "base/DecodeContext.h"

namespace tessora {

enum class PrivacyMode { live, frozen, away, black };

inline constexpr std::array<PrivacyMode, 4> allPrivacyModes{
    PrivacyMode::live, PrivacyMode::frozen, PrivacyMode::away, PrivacyMode::black};

// "live", "frozen", "away", "black".
std::string_view textValue(PrivacyMode mode);
// Exact, case-sensitive match of a text value.
std::optional<PrivacyMode> privacyModeFromText(std::string_view text);

// The name of the state, the label of the control that switches to it, and what it means.
QString title(PrivacyMode mode);
QString actionTitle(PrivacyMode mode);
QString detail(PrivacyMode mode);

nlohmann::ordered_json encode(PrivacyMode mode);
base::Decoded<PrivacyMode> decodePrivacyMode(const nlohmann::json& value,
                                             base::DecodeContext& context);

}  // namespace tessora
