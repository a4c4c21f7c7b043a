#pragma once
// lingrel's two character classes as constant sorted tables of inclusive code-point ranges,
// searched by binary search: no allocation, about ten comparisons for the larger table.
// Thread: any; the tables never change.

#include <array>
#include <span>

namespace mt {

struct Bereich {
    char32_t erster;
    char32_t letzter;
};

// Whitespace: tab to carriage return, the information separators and space, next line,
// no-break space, Ogham space mark, en quad to hair space, line and paragraph separator,
// narrow no-break space, medium mathematical space, ideographic space.
extern const std::array<Bereich, 10> kLeerraum;

// Word characters: every Unicode 15.0 letter and number, and U+005F; generated from ICU by
// tools/wortzeichen into Wortzeichen.cpp.
extern const std::array<Bereich, 748> kWortzeichen;

// Whether c lies in one of the ranges.
bool imBereich(std::span<const Bereich> tabelle, char32_t c);

}  // namespace mt
