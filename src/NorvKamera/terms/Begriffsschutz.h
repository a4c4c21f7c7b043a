#pragma once
// The term protection of one direction's source language: finds the user's terms and known
// names in recognised words, respells them or hides them from the translator behind
// placeholders "XQ1", "XQ2" …, and puts the target spelling back afterwards.
// This is the least layer until the terms subsystem arrives: the values with their fields and
// the shared empty protection, a search that finds nothing (so schuetze and schuetzeText hand
// their input back), and the pure stelleWiederHer and fehlende.
// Thread: any; an immutable value, pure operations. Nothing fails.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "NorvKamera/interpreter/ErkanntesWort.h"
#include "NorvKamera/terms/BegriffsschutzArt.h"

namespace tessora {

// The frequent-word list of a language; defined by the terms subsystem.
class Woerterbuch;

struct Begriffsschutz {
    using Art = BegriffsschutzArt;
    enum class Herkunft { eigen, oeffentlich };

    struct Eintrag {
        std::string schreibung;  // written into recognised text
        std::string ziel;        // belongs into the translation
        bool nurGross = false;   // only one capitalised word that does not begin a sentence
        bool schuetzen = false;  // hidden behind a placeholder in mode platzhalter
        Herkunft herkunft = Herkunft::eigen;
        std::int64_t rang = 0;

        friend bool operator==(const Eintrag&, const Eintrag&) = default;
    };

    // One match over the words [von, bis) of the list that was searched.
    struct Treffer {
        std::int64_t von = 0;
        std::int64_t bis = 0;
        Eintrag eintrag;

        friend bool operator==(const Treffer&, const Treffer&) = default;
    };

    // Placeholder (or any text) → what replaces it.
    using Marken = std::map<std::string, std::string>;

    struct Geschuetzt {
        std::vector<ErkanntesWort> woerter;
        Marken marken;
        std::vector<Treffer> treffer;
    };

    Art art = Art::aus;
    std::map<std::string, Eintrag> index;  // normalised key → entry
    std::int64_t laengste = 0;             // most words of a key
    std::shared_ptr<const Woerterbuch> woerterbuch;

    // Mode aus, no entries, no frequent-word list: what every direction starts with.
    static const Begriffsschutz& leer();

    // The words to hand the translator, the placeholders made and the matches.
    Geschuetzt schuetze(const std::vector<ErkanntesWort>& woerter) const;
    // The same for a plain text (a back-translation's input): the text and its placeholders.
    std::pair<std::string, Marken> schuetzeText(const std::string& text) const;

    // Replaces the map's keys inside the words, ignoring case, longer keys first; a word that
    // changed is split at blanks again. An empty map returns the words unchanged.
    static std::vector<std::string> stelleWiederHer(const std::vector<std::string>& woerter,
                                                    const Marken& marken);
    // How many matches have neither their spelling nor their target spelling in `text`,
    // compared as normalised keys.
    static std::int64_t fehlende(const std::vector<Treffer>& treffer, std::string_view text);

    // The number of words of each key.
    static std::map<std::string, std::int64_t> wortzahlen(const std::map<std::string, Eintrag>& index);
    // The entries with their spelling in language `ziel` where one is known; this layer knows
    // none, so they come back as they are.
    static std::map<std::string, Eintrag> setzeZiele(std::string_view ziel,
                                                     std::map<std::string, Eintrag> index);

    // A word's pieces: punctuation trimmed, lower-cased, split at "-".
    static std::vector<std::string> teile(std::string_view wort);
    // A text's normalised key: the pieces of its words joined by one blank.
    static std::string schluessel(std::string_view text);
};

}  // namespace tessora
