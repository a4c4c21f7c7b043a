/*
 * Trims, splits, counts and shortens UTF-8 text without copying it: the string results are views
 * into the caller's buffer, which must outlive them. Both trims share one loop that decodes code
 * points from each end and differ only in the test they pass. Splitting and counting walk the same
 * grapheme clusters through ICU, so they agree on the number. Shortening works on code points
 * instead and needs no ICU.
 */
#include "base/UnicodeText.h"

#include <cstdint>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace tessora::base {
namespace {

template <class Trimmed>
std::string_view trim(std::string_view text, Trimmed trimmed) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        // U8_NEXT gives a negative value for ill-formed bytes; trimming stops there and leaves
        // them in the text.
        if (c < 0 || !trimmed(c)) break;
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c = 0;
        // Bounded by start, so the backward pass never re-reads the trimmed front. If everything
        // was trimmed, start equals length and the result is empty.
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !trimmed(c)) break;
        end = previous;
    }
    return text.substr(std::size_t(start), std::size_t(end - start));
}

// Calls each(start, end) for every cluster of text, in order.
template <class Each>
void eachCluster(std::string_view text, Each each) {
    if (text.empty()) return;
    // Creating an iterator loads ICU's rules; one per thread is reused.
    thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // A failed creation leaves null for the rest of the thread's life, so each later call on
        // it takes the code point path below.
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), std::int64_t(text.size()), &status);
    if (iterator == nullptr || U_FAILURE(status)) {
        utext_close(utext);
        // Without ICU's data every code point is one: never fewer than the user sees.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        const auto length = static_cast<std::int32_t>(text.size());
        for (std::int32_t at = 0; at < length;) {
            const std::int32_t start = at;
            UChar32 c = 0;
            U8_NEXT(bytes, at, length, c);
            // Here an e followed by U+0301 gives two pieces, bytes 0 to 1 and 1 to 3, where ICU
            // would give one from 0 to 3.
            each(start, at);
        }
        return;
    }
    iterator->setText(utext, status);
    // Boundaries are byte offsets, and each end is the next start: e, U+0301, x has boundaries 0,
    // 3 and 4, giving 0 to 3 and 3 to 4.
    std::int32_t start = iterator->first();
    for (std::int32_t end = iterator->next(); end != icu::BreakIterator::DONE;
         end = iterator->next()) {
        each(start, end);
        start = end;
    }
    // The iterator keeps a clone of the UText; let it drop this text before it is closed.
    utext_close(utext);
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view text) {
    return trim(text, [](UChar32 c) { return bool(u_isUWhiteSpace(c)); });
}

std::string_view trimSpaces(std::string_view text) {
    // Keeps line breaks, which trimWhiteSpace() removes. Tab is named because its category is
    // control, not space separator.
    return trim(text, [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; });
}

std::vector<std::string_view> graphemeClusters(std::string_view text) {
    std::vector<std::string_view> parts;
    eachCluster(text, [&](std::int32_t start, std::int32_t end) {
        parts.push_back(text.substr(std::size_t(start), std::size_t(end - start)));
    });
    return parts;
}

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    eachCluster(text, [&](std::int32_t, std::int32_t) { ++count; });
    return count;
}

// May cut inside a cluster: with limit 1, an e followed by U+0301 loses its accent.
std::string_view firstCodePoints(std::string_view text, std::size_t limit) {
    std::size_t points = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a code point, so only the others count and a cut
        // never falls before one.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // Tested when a further code point begins, so text with exactly limit points comes back
        // whole. For añb and limit 2, the b at byte 3 triggers the cut and añ, 3 bytes, is
        // returned.
        if (points == limit) return text.substr(0, i);
        ++points;
    }
    return text;
}

}  // namespace tessora::base
