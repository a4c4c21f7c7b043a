/*
 * Rewrites arbitrary bytes as well-formed UTF-8 in one forward pass. alsUtf8 has sequenz judge the
 * bytes at the current index, then copies the measured sequence or writes one replacement
 * character, and advances by the length reported. That length is at least 1, so the loop ends.
 */
#include "base/Utf8.h"

namespace tessora::base {

namespace {

constexpr std::string_view ersatz = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `i`, or 0 with `ungueltig` set to how many
// bytes form the maximal invalid subpart (at least 1), following the Unicode recommendation.
std::size_t sequenz(std::string_view b, std::size_t i, std::size_t& ungueltig) {
    const auto u = [&](std::size_t k) { return static_cast<unsigned char>(b[k]); };
    const unsigned char c = u(i);
    ungueltig = 1;
    if (c < 0x80) return 1;
    std::size_t laenge = 0;
    // Bounds for the second byte; narrowing them shuts out overlong forms, surrogates and values
    // above U+10FFFF.
    unsigned char tief = 0x80;
    unsigned char hoch = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        laenge = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        laenge = 3;
        if (c == 0xE0) tief = 0xA0;
        if (c == 0xED) hoch = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        laenge = 4;
        if (c == 0xF0) tief = 0x90;
        if (c == 0xF4) hoch = 0x8F;
    } else {
        return 0;
    }
    // E2 82 41 fails at k = 2, so two bytes become one replacement and 41 is read afresh. ED A0 80
    // fails at k = 1, and its bytes give three replacements.
    for (std::size_t k = 1; k < laenge; ++k) {
        if (i + k >= b.size()) {
            ungueltig = k;
            return 0;
        }
        const unsigned char f = u(i + k);
        const unsigned char min = k == 1 ? tief : 0x80;
        const unsigned char max = k == 1 ? hoch : 0xBF;
        if (f < min || f > max) {
            ungueltig = k;
            return 0;
        }
    }
    return laenge;
}

}  // namespace

std::string alsUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t ungueltig = 0;
        const std::size_t laenge = sequenz(bytes, i, ungueltig);
        if (laenge > 0) {
            text.append(bytes.substr(i, laenge));
            i += laenge;
        } else {
            text.append(ersatz);
            i += ungueltig;
        }
    }
    return text;
}

}  // namespace tessora::base
