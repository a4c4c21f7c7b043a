/*
 * Converts between the cases and their texts; the reverse lookup compares against rawValue, so
 * each text is written in one place only.
 */
#include "NorvKamera/terms/BegriffsschutzArt.h"

namespace tessora {

std::string_view rawValue(BegriffsschutzArt art) {
    switch (art) {
    case BegriffsschutzArt::schreibung: return "schreibung";
    case BegriffsschutzArt::platzhalter: return "platzhalter";
    case BegriffsschutzArt::aus: return "aus";
    }
    // Reached only by a value outside the three cases.
    return "schreibung";
}

std::optional<BegriffsschutzArt> begriffsschutzArtFromText(std::string_view text) {
    for (BegriffsschutzArt art : alleBegriffsschutzArten) {
        if (rawValue(art) == text) {
            return art;
        }
    }
    return std::nullopt;
}

}  // namespace tessora
