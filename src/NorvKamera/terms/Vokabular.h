#pragma once
// The user's terms as one value: what the controller hands every interpreter, which builds its
// directions' term protection and spoken forms from it.
// This is the least layer until the terms subsystem arrives: the term list and the two
// per-language lookups; no matching rules.
// Thread: any; a plain value.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NorvKamera/terms/Begriff.h"

namespace tessora {

struct Vokabular {
    std::vector<Begriff> begriffe;

    // The terms for that language's base language, and those for every language, in list order.
    std::vector<Begriff> eigene(std::string_view sprache) const;
    // Spelling → pronunciation of those terms that have a non-empty pronunciation; the first
    // term of a spelling wins.
    std::map<std::string, std::string> aussprachen(std::string_view sprache) const;

    // The text with the spelling rules of `sprache` applied. No rules exist yet, so the text
    // comes back unchanged.
    std::string anwenden(const std::string& text, const std::optional<std::string>& sprache) const;

    // No terms at all.
    static const Vokabular leer;

    // "de-CH" and "de_CH" → "de".
    static std::string basisSprache(std::string_view sprache);

    bool operator==(const Vokabular&) const = default;
};

}  // namespace tessora
