#include "NorvFeedbackKit/FeedbackText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tessora::feedback {
namespace {

template <class Trimmed>
std::string_view trim(std::string_view text, Trimmed trimmed) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = int32_t(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !trimmed(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !trimmed(c)) break;
        end = previous;
    }
    return text.substr(std::size_t(start), std::size_t(end - start));
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view text) {
    return trim(text, [](UChar32 c) { return bool(u_isUWhiteSpace(c)); });
}

std::string_view trimSpaces(std::string_view text) {
    return trim(text, [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; });
}

}  // namespace tessora::feedback
