/*
 * Pins down the text helpers: decoding and encoding UTF-8, classing characters, and splitting,
 * stripping and joining words. Decoding never rejects its input, so the character classes must
 * also cope with values that are not valid Unicode. The splitting functions rest on the whitespace
 * class tested before them.
 */
#include "lingrel/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mt {
namespace {

TEST(Utf8, LenientDecoding) {
    struct Fall {
        std::string bytes;
        U32 erwartet;
    };
    // After a bad continuation only the lead byte is used up: E2 gives one U+FFFD, 82 is read
    // again and gives another, then A follows. Well-formed bit patterns are computed without a
    // range check, so ED A0 80 becomes 0xD800. Some literals are split because a hex escape would
    // swallow a following A, a or b as a further digit.
    const std::vector<Fall> faelle = {
        {"", U""},
        {"a\xC3", U"a\uFFFD"},                      // cut off at the end: once, then stop
        {"\xE2\x82" "A", U"\uFFFD\uFFFDA"},          // bad continuation: re-examined
        {std::string("\xC0\x80", 2), U32(1, 0)},    // overlong passes
        {"\xED\xA0\x80", U32(1, 0xD800)},           // surrogate passes
        {"\x80", U"\uFFFD"},
        {"\xFF", U"\uFFFD"},
        {"\xF8" "a", U"\uFFFDa"},
        {"\xF7\xBF\xBF\xBF", U32(1, 0x1FFFFF)},     // beyond Unicode passes
        {"\xF0\x9F\x98\x80" "b", U"\U0001F600b"},
        {"\xE2\x82\xAC\xE2\x82", U"\u20AC\uFFFD"},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(zuU32(fall.bytes), fall.erwartet) << testing::PrintToString(fall.bytes);
    }
}

TEST(Utf8, EncodingAndRoundTrip) {
    EXPECT_EQ(zuUtf8(U"\u20AC"), "\xE2\x82\xAC");
    EXPECT_EQ(zuUtf8(U"\U0001F600"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(zuUtf8(U32(1, 0xD800)), "\xED\xA0\x80");
    // Only well-formed text can make the round trip, as a byte replaced by U+FFFD is lost. F4 8F
    // BF BF is U+10FFFF, the highest code point.
    for (const std::string text : {"", "Grüße, 世界!", "a\tb\n", "\xF4\x8F\xBF\xBF", "€uro"}) {
        EXPECT_EQ(zuUtf8(zuU32(text)), text);
    }
}

TEST(Zeichenklassen, WhitespaceAndWordCharacters) {
    for (const char32_t c : {0x09, 0x0D, 0x1C, 0x1F, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A,
                             0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
        EXPECT_TRUE(istLeer(c)) << std::hex << unsigned(c);
    }
    // Zero-width characters do not separate words, so a byte order mark stays attached to its
    // word.
    for (const char32_t c : {0x08, 0x0E, 0x21, 0x200B, 0x180E, 0xFEFF, 0x200C}) {
        EXPECT_FALSE(istLeer(c)) << std::hex << unsigned(c);
    }
    for (const char32_t c : {U'a', U'Z', U'0', U'_', U'ß', U'\u00B2', U'\u00BD', U'\u2160',
                             U'\u4E16', U'\U00031350', U'\U000323AF'}) {
        EXPECT_TRUE(istWort(c)) << std::hex << unsigned(c);
    }
    // 0x323B0 is one past the last word character, and 0x110000 is past Unicode, which zuU32 can
    // produce.
    for (const char32_t c : {U'\u2014', U'\'', U'-', U' ', U'.', U'\u1C89', U'\U000323B0',
                             char32_t(0x110000)}) {
        EXPECT_FALSE(istWort(c)) << std::hex << unsigned(c);
    }
}

TEST(Trennen, SplitStripJoin) {
    EXPECT_EQ(trenne(U" \t\u3000  "), Woerter{});
    EXPECT_EQ(trenne(U""), Woerter{});
    EXPECT_EQ(trenne(U"  a  b "), (Woerter{U"a", U"b"}));
    EXPECT_EQ(trenne(U"x\u00A0y"), (Woerter{U"x", U"y"}));

    // The blanks around the first word are dropped, but the rest keeps its own, trailing ones
    // included. With no second word there is no empty entry.
    EXPECT_EQ(trenneEinmal(U"  a  b c  "), (Woerter{U"a", U"b c  "}));
    EXPECT_EQ(trenneEinmal(U"a   "), Woerter{U"a"});
    EXPECT_EQ(trenneEinmal(U"   "), Woerter{});
    EXPECT_EQ(trenneEinmal(U"a"), Woerter{U"a"});

    EXPECT_EQ(lstrip(U" \t a b "), U"a b ");
    EXPECT_EQ(strip(U" \t a b \u3000"), U"a b");
    EXPECT_EQ(strip(U"   "), U"");

    // The second argument is a set of characters, not a suffix; stripping stops at the first one
    // outside it.
    EXPECT_EQ(rstripZeichen(U"Ja?!", U".!?"), U"Ja");
    EXPECT_EQ(rstripZeichen(U"?!", U".!?"), U"");
    EXPECT_EQ(rstripZeichen(U"a.b!", U".!?"), U"a.b");
    EXPECT_EQ(rstripZeichen(U"a!x", U".!?"), U"a!x");

    EXPECT_EQ(verbinde({U"a", U"", U"b"}), U"a  b");
    EXPECT_EQ(verbinde({}), U"");
    EXPECT_EQ(verbinde({U""}), U"");

    EXPECT_TRUE(hatWortzeichen(U"...x"));
    EXPECT_FALSE(hatWortzeichen(U"—!"));
    EXPECT_FALSE(hatWortzeichen(U""));
    EXPECT_TRUE(enthaelt(U"abc", U'c'));
    EXPECT_FALSE(enthaelt(U"", U'c'));
}

}  // namespace
}  // namespace mt
