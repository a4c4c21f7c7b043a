#pragma once
// Trimming, cutting and counting text by Unicode property, on UTF-8, as the kits' service texts
// and the update window need it. Thread: any; pure functions. Ill-formed bytes count as text,
// never as white space.

#include <cstddef>
#include <string_view>
#include <vector>

namespace tessora::base {

// Without the code points of ICU's White_Space (blanks, tabs, line breaks, NBSP…) at both ends.
std::string_view trimWhiteSpace(std::string_view text);
// Without space separators (Zs) and tabs at both ends; line breaks stay.
std::string_view trimSpaces(std::string_view text);
// The text cut into user-perceived characters (extended grapheme clusters): a family emoji of
// seven code points is one. Without ICU's data every code point is one.
std::vector<std::string_view> graphemeClusters(std::string_view text);
// graphemeClusters(text).size(), without building the list.
std::size_t characterCount(std::string_view text);
// At most `limit` code points of the text, never cut inside one (for messages with a length cap).
std::string_view firstCodePoints(std::string_view text, std::size_t limit);

}  // namespace tessora::base
