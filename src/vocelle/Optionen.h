#pragma once
// vocelle's options, read once from the loose "--name value" pairs. No value is ever refused:
// what does not read gives the default. Thread: the main thread, at start.

#include <cstdint>
#include <string>
#include <string_view>

#include "helper-line/HelperLine.h"

namespace tessora::vocelle {

struct Optionen {
    std::string modelle = "supertonic-3/onnx";          // "~" expanded
    std::string stimmen = "supertonic-3/voice_styles";  // "~" expanded
    std::string stimme = "F2";
    float grundtempo = 1.05f;  // as read, not clamped
    std::int32_t schritte = 8;
    std::int32_t faeden = 3;
};

Optionen leseOptionen(const helperline::LoseOptionen& paare);

// "~" and "~/…" from the home folder ($HOME, else the password database); anything else, and
// everything when no home is known, unchanged.
std::string expandiereHeim(const std::string& pfad);

// The whole text as a C-locale decimal float (an optional "+" allowed), else 1.05.
float leseGrundtempo(std::string_view text);

// The whole text as a decimal integer with an optional sign, else (also on leaving the 32-bit
// signed range) `standard`; at least 1.
std::int32_t leseAnzahl(std::string_view text, std::int32_t standard);

}  // namespace tessora::vocelle
