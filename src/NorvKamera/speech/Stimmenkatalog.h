#pragma once
// The fixed table of voices the user can choose per language for the speech helper, and the
// lookups the interpreter configuration and the voice picker use. Thread: any; constant data.
// The lookups cannot fail; a language without voices gives an empty list or none.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessora {

struct Stimmenkatalog {
    Stimmenkatalog() = delete;

    enum class Geschlecht { frau, mann };

    struct Stimme {
        std::string_view sprache;
        // The speech helper's voice name (its voice-style file).
        std::string_view kennung;
        std::string_view name;
        Geschlecht geschlecht;
        double grundtempo;
        // Only voices above 6 are offered.
        int note;

        // sprache + "-" + kennung, as "de-F2".
        std::string id() const;

        bool operator==(const Stimme&) const = default;
    };

    // "frau", "mann"; and back (none for any other text).
    static std::string_view text(Geschlecht geschlecht);
    static std::optional<Geschlecht> geschlechtAus(std::string_view text);

    static const std::array<Stimme, 25>& alle();

    // The offered voices of a language: women first, then men, each in table order.
    static std::vector<Stimme> stimmen(std::string_view sprache);
    // The offered voice with that kennung, else the language's first offered voice, else none.
    static std::optional<Stimme> stimme(std::string_view sprache,
                                        std::optional<std::string_view> kennung);
};

}  // namespace tessora
