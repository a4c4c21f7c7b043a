/*
 * Defines the whitespace ranges and the range search that serves both character tables.
 */
#include "lingrel/Zeichenklassen.h"

#include <algorithm>

namespace mt {

const std::array<Bereich, 10> kLeerraum = {{
    {0x0009, 0x000D},
    {0x001C, 0x0020},
    {0x0085, 0x0085},
    {0x00A0, 0x00A0},
    {0x1680, 0x1680},
    {0x2000, 0x200A},
    {0x2028, 0x2029},
    {0x202F, 0x202F},
    {0x205F, 0x205F},
    {0x3000, 0x3000},
}};

bool imBereich(std::span<const Bereich> tabelle, char32_t c) {
    // Finds the first range starting after c, so only the one before it can hold c. For U+0020
    // that is 1C to 20, a hit; for U+0010 it is 09 to 0D, a miss.
    const auto danach = std::upper_bound(tabelle.begin(), tabelle.end(), c,
                                         [](char32_t wert, const Bereich& b) { return wert < b.erster; });
    return danach != tabelle.begin() && c <= std::prev(danach)->letzter;
}

}  // namespace mt
