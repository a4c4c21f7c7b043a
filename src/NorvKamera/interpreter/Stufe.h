#pragma once
// The three stages a direction runs speech through, in their order. Configurations, helper
// lines and logs carry a stage as its raw value; any other text, "Erkennen" included, is none.
// Thread: any; plain values.

#include <array>
#include <optional>
#include <string_view>

namespace tessora {

enum class Stufe {
    erkennen,     // speech recognition
    uebersetzen,  // machine translation
    vorlesen,     // speech synthesis
};

inline constexpr std::array<Stufe, 3> alleStufen{Stufe::erkennen, Stufe::uebersetzen,
                                                 Stufe::vorlesen};

// "erkennen", "uebersetzen", "vorlesen".
std::string_view rohwert(Stufe stufe);

// The stage whose raw value is exactly `text`.
std::optional<Stufe> stufeAus(std::string_view text);

}  // namespace tessora
