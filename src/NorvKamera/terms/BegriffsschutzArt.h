#pragma once
// How an interpreter direction protects terms and names: write found terms in their spelling,
// also hide the protected ones from the translator behind placeholders, or not at all. The
// interpreter configuration carries it as text under "begriffe_schutz"; the term protection
// names it Begriffsschutz::Art. Thread: any; a plain value.

#include <array>
#include <optional>
#include <string_view>

namespace tessora {

enum class BegriffsschutzArt { schreibung, platzhalter, aus };

// Every case in declaration order.
inline constexpr std::array<BegriffsschutzArt, 3> alleBegriffsschutzArten{
    BegriffsschutzArt::schreibung, BegriffsschutzArt::platzhalter, BegriffsschutzArt::aus};

// "schreibung", "platzhalter", "aus".
std::string_view rawValue(BegriffsschutzArt art);
// The case of exactly that text, else none.
std::optional<BegriffsschutzArt> begriffsschutzArtFromText(std::string_view text);

}  // namespace tessora
