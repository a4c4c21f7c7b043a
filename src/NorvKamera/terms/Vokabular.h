#pragma once
// The terms in effect at one moment (the profile's terms, then the running meeting's names),
// with one spelling rule set per language: every alias, and a distinctive spelling itself,
// matched case-insensitively as a whole word and replaced by the term's spelling. The
// transcript writer applies it to every sentence; each interpreter direction takes its user
// terms and pronunciations from it. Built by Begriff::mitTeilnehmern.
// Thread: any; an immutable value once built, whose compiled patterns are shared read-only.
// Nothing fails: a pattern that does not compile leaves its group without replacements.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "NorvKamera/terms/Begriff.h"
#include "NorvKamera/terms/Begriffsschutz.h"
#include "NorvKamera/terms/Zeichen.h"

namespace tessora {

struct Vokabular {
    // The rule set of one language group.
    struct Abgleich {
        // All forms as one pattern, longest first; none without forms or when it fails to
        // compile.
        std::shared_ptr<const icu::RegexPattern> ausdruck;
        // Comparison form of a form → the spelling that replaces it.
        std::unordered_map<std::string, std::string> ziel;

        // The text with every match replaced, left to right.
        std::string anwenden(const std::string& text) const;

        // The pattern follows from `ziel`; whether there is one is all that can differ.
        friend bool operator==(const Abgleich& a, const Abgleich& b) {
            return a.ziel == b.ziel && (a.ausdruck == nullptr) == (b.ausdruck == nullptr);
        }
    };

    // Cleaned, no two of one comparison form, none empty.
    std::vector<Begriff> begriffe;
    // Base language code (none: the terms without a language) → its rule set.
    std::map<std::optional<std::string>, Abgleich> regeln;

    // The vocabulary of terms that are already cleaned and de-duplicated, with the rule set for
    // the terms without a language and one for each language that occurs.
    static Vokabular aus(std::vector<Begriff> begriffe);
    // The rule set of the terms `gruppe`: their aliases, and each spelling that is no single
    // ordinary word (Begriffsschutz::nurGrossFuer false); the first term claiming a form keeps it.
    static Abgleich abgleich(const std::vector<Begriff>& gruppe);

    // The text with the rules of `sprache`'s base language applied, else those of the terms
    // without a language.
    std::string anwenden(const std::string& text, const std::optional<std::string>& sprache) const;
    // The terms without a language and those of `sprache`'s base language (all when none is
    // given), in list order.
    std::vector<Begriff> passende(const std::optional<std::string>& sprache) const;
    // Those terms as term protection takes them.
    std::vector<Begriffsschutz::Eigener> eigene(const std::optional<std::string>& sprache) const;
    // Spelling → pronunciation of those terms that have one.
    std::map<std::string, std::string> aussprachen(const std::optional<std::string>& sprache) const;

    // No terms; only the rule set for no language, without a pattern. Shared process-wide.
    static const Vokabular leer;

    // Lower-cased, cut at "-" and "_", the first non-empty piece: "de-AT", "DE_at" → "de";
    // "" when nothing is left.
    static std::string basisSprache(std::string_view sprache);

    bool operator==(const Vokabular&) const = default;
};

}  // namespace tessora
