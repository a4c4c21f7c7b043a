/*
 * Checks the small crypto helpers: random bytes, comparison in constant time, hex conversion and
 * the form of a checksum text. These are tests of results only; the timing of constantTimeEquals
 * is not measured. Parsing is strict, so fromHex returns an empty optional for anything but whole
 * pairs of hex digits.
 */
#include "base/Crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tessora::base {
namespace {

TEST(CryptoTest, RandomBytesHaveTheAskedLengthAndDiffer) {
    EXPECT_TRUE(randomBytes(0).empty());
    EXPECT_EQ(randomBytes(1).size(), 1u);
    const Bytes first = randomBytes(32);
    const Bytes second = randomBytes(32);
    ASSERT_EQ(first.size(), 32u);
    // Two equal draws of 32 random bytes have a chance of 1 in 2^256, so a failure here means the
    // generator is not random.
    EXPECT_NE(first, second);
    EXPECT_NE(first, Bytes(32, 0));
}

TEST(CryptoTest, ConstantTimeEqualsComparesLengthAndEveryByte) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"tag-0123456789ab", "tag-0123456789ab", true},
        {"tag-0123456789ab", "Tag-0123456789ab", false},  // first byte
        {"tag-0123456789ab", "tag-0123456789aB", false},  // last byte
        {"tag-0123456789ab", "tag-0123456789a", false},   // a prefix is not equal
        {"", "x", false},
        {std::string_view("\0", 1), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.a << "\" vs \"" << c.b << '"');
        EXPECT_EQ(constantTimeEquals(asBytes(c.a), asBytes(c.b)), c.equal);
        // Swapped arguments must give the same answer, which matters most for the pairs of unequal
        // length.
        EXPECT_EQ(constantTimeEquals(asBytes(c.b), asBytes(c.a)), c.equal);
    }
}

TEST(CryptoTest, HexIsLowerCaseAndRoundTrips) {
    const Bytes bytes = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
    EXPECT_EQ(toHex(bytes), "00017f80abff");
    EXPECT_EQ(toHex({}), "");
    EXPECT_EQ(fromHex("00017f80abff"), bytes);
    // Upper case is accepted on input, although toHex writes lower case only.
    EXPECT_EQ(fromHex("00017F80ABFF"), bytes);
    // Empty text is valid and gives an empty buffer, not an empty optional.
    EXPECT_EQ(fromHex(""), Bytes{});
}

// Covers odd lengths, prefixes, signs, separators and blanks. The last entry has an explicit
// length, which keeps its NUL in the text.
TEST(CryptoTest, HexParsingIsStrict) {
    const std::string_view rejected[] = {
        "0",     "abc",   "0g",    "g0",  "0x00", "00 ff", " 00", "00\n",
        "00-ff", "+0",    "ab:cd", "\xc3\xa4", std::string_view("0\0", 2),
    };
    for (const auto text : rejected) {
        SCOPED_TRACE(std::string(text));
        EXPECT_FALSE(fromHex(text).has_value());
    }
}

struct ChecksumText {
    std::string_view what;
    std::string text;
    bool valid;
};

// The cases with a wrong character put it before digits.substr(1), which has 63 digits. The length
// stays at 64, so only the character can cause the refusal.
TEST(CryptoTest, ChecksumTextIsSixtyFourLowerCaseHexDigits) {
    const std::string digits = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    const ChecksumText cases[] = {
        {"lower-case digest", digits, true},
        {"upper-case letter", "A" + digits.substr(1), false},
        {"63 digits", digits.substr(1), false},
        {"65 digits", digits + "0", false},
        {"empty", "", false},
        {"letter after f", "g" + digits.substr(1), false},
        {"blank", " " + digits.substr(1), false},
        {"NUL", std::string(1, '\0') + digits.substr(1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what));
        EXPECT_EQ(pruefsummeGueltig(c.text), c.valid);
    }
}

}  // namespace
}  // namespace tessora::base
