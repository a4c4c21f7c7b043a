#pragma once
// Trimming as the service's texts need it, by Unicode property on UTF-8. Thread: any.

#include <string_view>

namespace tessora::feedback {

// Without the code points of ICU's White_Space (blanks, tabs, line breaks, NBSP…) at both ends.
std::string_view trimWhiteSpace(std::string_view text);
// Without space separators (Zs) and tabs at both ends; line breaks stay.
std::string_view trimSpaces(std::string_view text);

}  // namespace tessora::feedback
