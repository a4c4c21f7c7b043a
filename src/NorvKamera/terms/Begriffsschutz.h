#pragma once
// The term protection of one direction's source language: finds the user's terms and known
// names in recognised words, respells them or hides them from the translator behind
// placeholders "XQ1", "XQ2" …, and puts the target spelling back afterwards.
// Thread: any; an immutable value, pure operations. Nothing fails: damaged input finds nothing.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "NorvKamera/interpreter/ErkanntesWort.h"
#include "NorvKamera/terms/BegriffsschutzArt.h"
#include "NorvKamera/terms/Zeichen.h"

namespace tessora {

// The frequent-word list of a language (Woerterbuch.h).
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

    // A user term as the assembly takes it: its spelling, other spellings and mishearings.
    struct Eigener {
        std::string schreibung;
        std::vector<std::string> aliase;
        bool nichtUebersetzen = true;

        friend bool operator==(const Eigener&, const Eigener&) = default;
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
    // One direction's protection from the user's terms (earlier ones outrank later ones and
    // every known name) over the known-name entries; mode aus gives leer().
    static Begriffsschutz baue(Art art, const std::vector<Eigener>& eigene,
                               std::map<std::string, Eintrag> oeffentliche,
                               std::shared_ptr<const Woerterbuch> woerterbuch);

    // Trimmed from both ends of words and pieces.
    static constexpr const auto& satzzeichen = zeichen::satzzeichen;

    // The words to hand the translator, the placeholders made and the matches.
    Geschuetzt schuetze(const std::vector<ErkanntesWort>& woerter) const;
    // The same for a plain text split at single blanks (a back-translation's input): the
    // protected words joined by one blank, and the placeholders.
    std::pair<std::string, Marken> schuetzeText(const std::string& text) const;

    // The indexed terms in the words, greedy from the left, longest first at each start; the
    // matches are ordered and never overlap, and always cover whole words.
    static std::vector<Treffer> treffer(const std::vector<std::string>& woerter,
                                        const std::map<std::string, Eintrag>& index,
                                        std::int64_t laengste, const Woerterbuch* woerterbuch);

    // Whether a user term's entry only matches one capitalised word that does not begin a
    // sentence: single words without digits or symbols, and short all-capital abbreviations.
    static bool nurGrossFuer(std::string_view schreibung);

    // Replaces the map's keys inside the words, ignoring case, longer keys first; a word that
    // changed is split at blanks again. An occurrence counts only when no letter or number stands
    // directly before it and no number directly after it, so "XQ1" stays inside "XQ100" and
    // "AXQ1" but not in "(xq1)," or "XQ1s". An empty map returns the words unchanged.
    static std::vector<std::string> stelleWiederHer(const std::vector<std::string>& woerter,
                                                    const Marken& marken);
    // How many matches have neither their spelling nor their target spelling in `text`,
    // compared as normalised keys.
    static std::int64_t fehlende(const std::vector<Treffer>& treffer, std::string_view text);

    // A word's pieces: punctuation trimmed, lower-cased, split at "-".
    static std::vector<std::string> teile(std::string_view wort);
    // A text's normalised key: the pieces of its words joined by one blank.
    static std::string schluessel(std::string_view text);
};

}  // namespace tessora
