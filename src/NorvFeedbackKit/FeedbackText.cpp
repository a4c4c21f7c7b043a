/*
 * Trims and measures UTF-8 text with ICU. Both trimming functions share one scan and differ only
 * in the test they pass for a code point; the result is a view into the caller's bytes, so it
 * lives only as long as they do. Counting walks ICU's character boundaries and falls back to
 * counting code points when ICU cannot supply an iterator or open the text.
 */
#include "NorvFeedbackKit/FeedbackText.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace tessora::feedback {
namespace {

// Moves inward from both ends, one whole code point at a time, and stops at the first one the test
// rejects. Ill-formed bytes decode to a negative value and also stop the scan, so they stay in the
// result. With trimSpaces, the five bytes of " \tHi " give start 2 and end 4, leaving "Hi".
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
    // Scanning back no further than start means a text of nothing but trimmed characters ends as
    // an empty view.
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
    // Tab has to be named because Unicode classes it as a control character, not a space
    // separator.
    return trim(text, [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; });
}

std::size_t characterCount(std::string_view text) {
    if (text.empty()) return 0;
    // Creating an iterator loads ICU's rules; one per thread is reused.
    thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // A failure is stored as null for the rest of the thread's life, so later calls on that
        // thread take the fallback too.
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), int64_t(text.size()), &status);
    if (iterator == nullptr || U_FAILURE(status)) {
        utext_close(utext);
        // Without ICU's data every code point counts: never fewer than the user sees.
        std::size_t points = 0;
        // UTF-8 continuation bytes have 10 as their top bits and are not counted. "é" is C3 A9: C3
        // counts, A9 does not, giving 1.
        for (const char c : text) points += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return points;
    }
    iterator->setText(utext, status);
    std::size_t count = 0;
    // next() gives each boundary after the start, so boundaries passed equal characters. For "e",
    // U+0301, "x" they lie at bytes 3 and 4, giving 2.
    for (int32_t at = iterator->next(); at != icu::BreakIterator::DONE; at = iterator->next()) {
        ++count;
    }
    // The iterator keeps a clone of the UText; let it drop this text before it is closed.
    utext_close(utext);
    return count;
}

}  // namespace tessora::feedback
