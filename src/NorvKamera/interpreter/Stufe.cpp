/*
 * Maps stages to their raw texts and back; reading compares against rohwert, so both directions
 * share one spelling.
 */
#include "NorvKamera/interpreter/Stufe.h"

namespace tessora {

std::string_view rohwert(Stufe stufe) {
    switch (stufe) {
    case Stufe::erkennen:
        return "erkennen";
    case Stufe::uebersetzen:
        return "uebersetzen";
    case Stufe::vorlesen:
        return "vorlesen";
    }
    // Reached only by a value outside the enumerators.
    return "erkennen";
}

std::optional<Stufe> stufeAus(std::string_view text) {
    for (Stufe stufe : alleStufen) {
        if (rohwert(stufe) == text) return stufe;
    }
    return std::nullopt;
}

}  // namespace tessora
