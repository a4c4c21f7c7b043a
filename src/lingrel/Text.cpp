/*
 * Converts text between UTF-8 and code points and cuts it into words. The splitting functions rest
 * on two index scanners that return the text's size when they find nothing, so callers compare
 * with the size and need no special value. What counts as a blank or a word character comes from
 * the range tables, so a change there moves the word boundaries here. Results own their characters
 * and outlive the views passed in.
 */
#include "lingrel/Text.h"

#include <algorithm>

#include "lingrel/Zeichenklassen.h"

namespace mt {

namespace {

constexpr char32_t kErsatz = 0xFFFD;

std::size_t erstesNichtLeer(std::u32string_view text, std::size_t ab) {
    while (ab < text.size() && istLeer(text[ab])) ++ab;
    return ab;
}

std::size_t erstesLeer(std::u32string_view text, std::size_t ab) {
    while (ab < text.size() && !istLeer(text[ab])) ++ab;
    return ab;
}

}  // namespace

U32 zuU32(std::string_view utf8) {
    U32 text;
    // Each pass of the loop uses up at least one byte and appends one code point, so the byte
    // count is an upper bound and the string never grows again.
    text.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            text += lead;
            ++i;
            continue;
        }
        std::size_t laenge;
        char32_t wert;
        // The lead byte's high bits give the length, its low bits the start of the value. E2 82
        // AC: wert is 2, then 2 * 64 + 2 = 130, then 130 * 64 + 44 = 8364, which is U+20AC.
        if ((lead & 0xE0) == 0xC0) {
            laenge = 2;
            wert = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            laenge = 3;
            wert = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            laenge = 4;
            wert = lead & 0x07;
        } else {
            // Stray continuation bytes (80 to BF) and bytes from F8 up land here and cost one byte
            // each.
            text += kErsatz;
            ++i;
            continue;
        }
        // Must come before the loop below, which reads up to utf8[i + laenge - 1] without a bounds
        // check.
        if (utf8.size() - i < laenge) {
            text += kErsatz;
            break;
        }
        bool gut = true;
        for (std::size_t k = 1; k < laenge; ++k) {
            const auto folge = static_cast<unsigned char>(utf8[i + k]);
            if ((folge & 0xC0) != 0x80) {
                gut = false;
                break;
            }
            wert = (wert << 6) | (folge & 0x3F);
        }
        // For C3 41 42 the second byte is no continuation, so only C3 is replaced and "AB"
        // survives.
        if (!gut) {
            // the bytes looked at are examined again as possible lead bytes
            text += kErsatz;
            ++i;
            continue;
        }
        text += wert;
        i += laenge;
    }
    return text;
}

std::string zuUtf8(std::u32string_view text) {
    std::string utf8;
    utf8.reserve(text.size());
    for (const char32_t c : text) {
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | ((c >> 18) & 0xFF));
            utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

bool istLeer(char32_t c) { return imBereich(kLeerraum, c); }

bool istWort(char32_t c) { return imBereich(kWortzeichen, c); }

Woerter trenne(std::u32string_view text) {
    Woerter woerter;
    std::size_t i = erstesNichtLeer(text, 0);
    while (i < text.size()) {
        // i stands on a non-blank here, so ende is greater than i: no word is empty and the loop
        // moves on.
        const std::size_t ende = erstesLeer(text, i);
        woerter.emplace_back(text.substr(i, ende - i));
        i = erstesNichtLeer(text, ende);
    }
    return woerter;
}

Woerter trenneEinmal(std::u32string_view text) {
    Woerter teile;
    const std::size_t anfang = erstesNichtLeer(text, 0);
    if (anfang == text.size()) return teile;
    const std::size_t ende = erstesLeer(text, anfang);
    teile.emplace_back(text.substr(anfang, ende - anfang));
    const std::size_t rest = erstesNichtLeer(text, ende);
    // Blanks after a single word add no empty second part, while " a  b c " gives "a" and "b c "
    // with its last blank kept.
    if (rest < text.size()) teile.emplace_back(text.substr(rest));
    return teile;
}

U32 lstrip(std::u32string_view text) { return U32(text.substr(erstesNichtLeer(text, 0))); }

U32 strip(std::u32string_view text) {
    const std::size_t anfang = erstesNichtLeer(text, 0);
    // For blank text anfang equals the size, so the loop's first test stops it at once and the
    // result is empty.
    std::size_t ende = text.size();
    while (ende > anfang && istLeer(text[ende - 1])) --ende;
    return U32(text.substr(anfang, ende - anfang));
}

U32 rstripZeichen(std::u32string_view text, std::u32string_view zeichen) {
    std::size_t ende = text.size();
    while (ende > 0 && enthaelt(zeichen, text[ende - 1])) --ende;
    return U32(text.substr(0, ende));
}

bool hatWortzeichen(std::u32string_view text) {
    return std::any_of(text.begin(), text.end(), istWort);
}

U32 verbinde(const Woerter& woerter) {
    U32 text;
    for (std::size_t i = 0; i < woerter.size(); ++i) {
        if (i > 0) text += U' ';
        text += woerter[i];
    }
    return text;
}

bool enthaelt(std::u32string_view text, char32_t c) {
    return text.find(c) != std::u32string_view::npos;
}

}  // namespace mt
