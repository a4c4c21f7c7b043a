#pragma once
// lingrel works on words as strings of code points; UTF-8 is used only at the edges. These
// free functions convert, classify, split, strip and join. Thread: any; none keeps state, all
// return new values. None fails: the UTF-8 decoder is lenient.

#include <string>
#include <string_view>
#include <vector>

namespace mt {

using U32 = std::u32string;
using Woerter = std::vector<U32>;

// Malformed bytes become U+FFFD; a sequence cut off by the end gives one U+FFFD and ends the
// text. Overlong forms and surrogates pass as decoded.
U32 zuU32(std::string_view utf8);
// Values are not validated; anything from U+10000 up takes four bytes.
std::string zuUtf8(std::u32string_view text);

bool istLeer(char32_t c);
bool istWort(char32_t c);

// Maximal runs of non-whitespace.
Woerter trenne(std::u32string_view text);
// First word, then the rest from its next non-whitespace on, unchanged; zero, one or two parts.
Woerter trenneEinmal(std::u32string_view text);
U32 lstrip(std::u32string_view text);
U32 strip(std::u32string_view text);
// Drops trailing characters while they occur in `zeichen`.
U32 rstripZeichen(std::u32string_view text, std::u32string_view zeichen);
bool hatWortzeichen(std::u32string_view text);
// Joined with one U+0020 between neighbours.
U32 verbinde(const Woerter& woerter);
bool enthaelt(std::u32string_view text, char32_t c);

}  // namespace mt
