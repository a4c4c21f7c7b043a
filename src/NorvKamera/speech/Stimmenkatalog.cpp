/*
 * Holds a fixed table of voices and answers lookups by language, sex and identifier. stimmen
 * filters and orders the table for one language, and stimme picks from that result, so both offer
 * the same voices. The table is constant, so no call needs a lock.
 */
#include "NorvKamera/speech/Stimmenkatalog.h"

namespace tessora {

namespace {

using G = Stimmenkatalog::Geschlecht;

// Row order matters: within a language, the first woman listed becomes the default voice. The
// array size must match the row count, here and in alle.
constexpr std::array<Stimmenkatalog::Stimme, 25> tabelle{{
    {"de", "F2", "Hanna", G::frau, 1.05, 8},
    {"de", "F1", "Lea", G::frau, 1.2, 7},
    {"de", "M1", "Jonas", G::mann, 1.05, 8},
    {"de", "M3", "Felix", G::mann, 1.05, 7},
    {"de", "M5", "Lukas", G::mann, 1.05, 7},
    {"en", "F2", "Olivia", G::frau, 1.05, 8},
    {"en", "F4", "Chloe", G::frau, 1.05, 8},
    {"en", "F5", "Ruby", G::frau, 1.05, 8},
    {"en", "F1", "Emma", G::frau, 1.05, 7},
    {"en", "F3", "Grace", G::frau, 1.05, 7},
    {"en", "M1", "James", G::mann, 1.05, 8},
    {"en", "M2", "Oliver", G::mann, 1.05, 8},
    {"en", "M3", "Henry", G::mann, 1.05, 8},
    {"en", "M4", "Jack", G::mann, 1.05, 7},
    {"en", "M5", "Leo", G::mann, 1.05, 7},
    {"ro", "F1", "Ioana", G::frau, 1.05, 7},
    {"ro", "F2", "Elena", G::frau, 1.05, 7},
    {"ro", "F3", "Maria", G::frau, 1.05, 7},
    {"ro", "F4", "Ana", G::frau, 1.05, 7},
    {"ro", "F5", "Irina", G::frau, 1.05, 7},
    {"ro", "M1", "Andrei", G::mann, 1.05, 7},
    {"ro", "M2", "Mihai", G::mann, 1.05, 7},
    {"ro", "M3", "Radu", G::mann, 1.05, 7},
    {"ro", "M4", "\u0218tefan", G::mann, 1.05, 7},
    {"ro", "M5", "Vlad", G::mann, 1.05, 7},
}};

}  // namespace

// The language is needed because identifiers such as "F1" repeat across languages; the result
// looks like "de-F2".
std::string Stimmenkatalog::Stimme::id() const {
    return std::string(sprache) + "-" + std::string(kennung);
}

std::string_view Stimmenkatalog::text(Geschlecht geschlecht) {
    return geschlecht == Geschlecht::frau ? "frau" : "mann";
}

// Inverse of text; the match is exact, so "Frau" gives none.
std::optional<Stimmenkatalog::Geschlecht> Stimmenkatalog::geschlechtAus(std::string_view text) {
    if (text == "frau") return Geschlecht::frau;
    if (text == "mann") return Geschlecht::mann;
    return std::nullopt;
}

// The whole table, without the grade filter that stimmen applies.
const std::array<Stimmenkatalog::Stimme, 25>& Stimmenkatalog::alle() { return tabelle; }

std::vector<Stimmenkatalog::Stimme> Stimmenkatalog::stimmen(std::string_view sprache) {
    std::vector<Stimme> gefunden;
    // One pass per sex puts women before men whatever the table order; within each sex the table
    // order stays. Grades of 6 or less are left out.
    for (Geschlecht geschlecht : {Geschlecht::frau, Geschlecht::mann})
        for (const Stimme& stimme : tabelle)
            if (stimme.sprache == sprache && stimme.note > 6 && stimme.geschlecht == geschlecht)
                gefunden.push_back(stimme);
    return gefunden;
}

std::optional<Stimmenkatalog::Stimme> Stimmenkatalog::stimme(
    std::string_view sprache, std::optional<std::string_view> kennung) {
    const std::vector<Stimme> angeboten = stimmen(sprache);
    if (angeboten.empty()) return std::nullopt;
    // An identifier not offered for the language falls through to the default: "de" with "F4"
    // gives F2, the first German row. None is returned only when the language offers no voice.
    if (kennung)
        for (const Stimme& stimme : angeboten)
            if (stimme.kennung == *kennung) return stimme;
    return angeboten.front();
}

}  // namespace tessora
