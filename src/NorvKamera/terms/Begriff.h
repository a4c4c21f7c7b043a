#pragma once
// One custom term of a profile: the spelling recognition should produce, its aliases, how to
// pronounce it, whether to leave it untranslated and its language, with its keyed JSON coding,
// its comparison form, cleaning, the merge of new terms into a list and the terms in effect
// with a meeting's names. Profiles store their terms in the settings document; the model, term
// protection and the vocabulary matcher read them. Thread: any; a plain value, pure functions.
// Decoding fails for a term without a usable "schreibung" or with an "id" that is no UUID.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/DecodeContext.h"
#include "base/Uuid.h"

namespace tessora {

struct Vokabular;

struct Begriff {
    // A new term gets a fresh identity; one made from a plain spelling only sets `schreibung`.
    base::Uuid id = base::Uuid::random();
    std::string schreibung;
    // Other spellings and typical mishearings of the same term.
    std::vector<std::string> aliase;
    std::optional<std::string> aussprache;
    bool nichtUebersetzen = true;
    // Base language code such as "de"; none for every language.
    std::optional<std::string> sprache;

    // Equal spelling with another id is another term.
    bool operator==(const Begriff&) const = default;

    // Longer spellings (in characters as the user sees them) are never merged into a list.
    static constexpr std::size_t laengsteSchreibung = 120;

    // Two spellings name the same term exactly when these are equal: lower-cased, cut at white
    // space and "-", empty pieces dropped, joined with one blank ("E-Mail" → "e mail").
    static std::string vergleichsform(std::string_view schreibung);

    // This term with white-space runs collapsed, aliases without repeats or the spelling's
    // own form, an empty pronunciation dropped and the language cut to its base code.
    Begriff bereinigt() const;

    struct Zusammenfuehrung;
    // Merges `neue`, cleaned, into `vorhandene`: a term of the same form takes the new aliases
    // and, where it lacks them, the pronunciation and language; others are appended. Empty or
    // overlong spellings are skipped.
    static Zusammenfuehrung zusammenfuehren(std::vector<Begriff> vorhandene,
                                            const std::vector<Begriff>& neue);

    // The terms in effect: `begriffe`, then one plain term per name, cleaned, without empty
    // spellings and keeping only the first of each comparison form.
    static Vokabular mitTeilnehmern(const std::vector<Begriff>& begriffe,
                                    const std::vector<std::string>& namen);
};

struct Begriff::Zusammenfuehrung {
    std::vector<Begriff> begriffe;
    int neu = 0;       // appended
    int ergaenzt = 0;  // changed in place

    bool operator==(const Zusammenfuehrung&) const = default;
};

// "id", "schreibung", "aliase" (also when empty), "aussprache" (when present),
// "nichtUebersetzen", "sprache" (when present).
nlohmann::ordered_json encode(const Begriff& begriff);

// A missing "id" gives a fresh one; "aliase" that is no list of texts gives none, a wrongly typed
// "aussprache" or "sprache" none, a wrongly typed "nichtUebersetzen" true.
base::Decoded<Begriff> decodeBegriff(const nlohmann::json& value, base::DecodeContext& context);

}  // namespace tessora
