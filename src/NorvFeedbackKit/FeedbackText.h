#pragma once
// Trimming and counting as the service's texts need them, by Unicode property on UTF-8.
// Thread: any.

#include <cstddef>
#include <string_view>

namespace tessora::feedback {

// Without the code points of ICU's White_Space (blanks, tabs, line breaks, NBSP…) at both ends.
std::string_view trimWhiteSpace(std::string_view text);
// Without space separators (Zs) and tabs at both ends; line breaks stay.
std::string_view trimSpaces(std::string_view text);
// User-perceived characters (extended grapheme clusters): a family emoji of seven code points
// counts once. Ill-formed UTF-8 counts as U+FFFD.
std::size_t characterCount(std::string_view text);

}  // namespace tessora::feedback
