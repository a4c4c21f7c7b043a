#pragma once
// One custom term of a profile: the spelling recognition should produce, its aliases, how to
// pronounce it, whether to leave it untranslated and its language, with its keyed JSON coding.
// Profiles store their terms in the settings document; term protection and the vocabulary
// matcher read them. Thread: any; a plain value. Decoding fails for a term without a usable
// "schreibung" or with an "id" that is no UUID.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/DecodeContext.h"
#include "base/Uuid.h"

namespace tessora {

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
};

// "id", "schreibung", "aliase" (also when empty), "aussprache" (when present),
// "nichtUebersetzen", "sprache" (when present).
nlohmann::ordered_json encode(const Begriff& begriff);

// A missing "id" gives a fresh one; "aliase" that is no list of texts gives none, a wrongly typed
// "aussprache" or "sprache" none, a wrongly typed "nichtUebersetzen" true.
base::Decoded<Begriff> decodeBegriff(const nlohmann::json& value, base::DecodeContext& context);

}  // namespace tessora
