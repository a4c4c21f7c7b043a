// Assembling one direction's protection: the user's terms over the known names.

#include <algorithm>
#include <limits>

#include "NorvKamera/terms/Begriffsschutz.h"

namespace tessora {

Begriffsschutz Begriffsschutz::baue(Art art, const std::vector<Eigener>& eigene,
                                    std::map<std::string, Eintrag> oeffentliche,
                                    std::shared_ptr<const Woerterbuch> woerterbuch) {
    if (art == Art::aus) return leer();
    std::map<std::string, Eintrag> index = std::move(oeffentliche);
    for (std::size_t j = 0; j < eigene.size(); ++j) {
        const Eigener& begriff = eigene[j];
        if (begriff.schreibung.empty()) continue;  // its position still counts
        // Aliases share this whole entry: hearing one writes the main spelling, and nurGross
        // follows from that spelling, not from the alias. Target and spelling are equal, so a user
        // term reads the same in the translation.
        const Eintrag eintrag{
            .schreibung = begriff.schreibung,
            .ziel = begriff.schreibung,
            .nurGross = nurGrossFuer(begriff.schreibung),
            .schuetzen = begriff.nichtUebersetzen,
            .herkunft = Herkunft::eigen,
            // Every user term outranks every known name (ranks are at most 2^62), and earlier
            // terms outrank later ones.
            .rang = std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(j)};
        const auto trageEin = [&index, &eintrag](std::string_view form) {
            std::string schluessel = Begriffsschutz::schluessel(form);
            if (schluessel.empty()) return;
            // An existing entry gives way only to a higher rank. If the terms at positions 0 and 2
            // share an alias, max - 0 beats max - 2 and the earlier term keeps it; a known name is
            // always replaced.
            const auto [stelle, neu] = index.try_emplace(std::move(schluessel), eintrag);
            if (!neu && stelle->second.rang < eintrag.rang) stelle->second = eintrag;
        };
        trageEin(begriff.schreibung);
        for (const std::string& alias : begriff.aliase) trageEin(alias);
    }
    std::int64_t laengste = 0;
    for (const auto& [schluessel, eintrag] : index) {
        // A key with two blanks has three pieces. treffer tries no longer candidate than this, so
        // a smaller value would hide keys; an empty index leaves 0, which finds nothing.
        laengste = std::max<std::int64_t>(
            laengste, 1 + std::count(schluessel.begin(), schluessel.end(), ' '));
    }
    return Begriffsschutz{.art = art,
                          .index = std::move(index),
                          .laengste = laengste,
                          .woerterbuch = std::move(woerterbuch)};
}

}  // namespace tessora
