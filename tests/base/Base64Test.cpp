/*
 * Checks the standard and the URL form of Base64 with known texts, round trips and texts that must
 * be refused. The encoders differ in alphabet and padding: the standard form pads, the URL form
 * leaves the padding out. Both decoders are strict and return an empty optional for text that
 * isn't canonical, though the URL decoder also takes correct padding. The two tables drive most of
 * the tests, so a new case is usually a new row.
 */
#include "base/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tessora::base {
namespace {

// One plain text with its padded standard form and its unpadded URL form.
struct KnownText {
    std::string_view plain;
    std::string_view standard;
    std::string_view url;
};

// RFC 4648 section 10, plus bytes that land on the two characters the alphabets differ in.
const KnownText knownTexts[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "+/+/", "-_-_"},
    {"\xfb\xff", "+/8=", "-_8"},
    {std::string_view("\0\0\0\0", 4), "AAAAAA==", "AAAAAA"},
};

TEST(Base64Test, EncodesAndDecodesKnownTexts) {
    for (const auto& known : knownTexts) {
        SCOPED_TRACE(known.standard);
        EXPECT_EQ(encodeBase64(asBytes(known.plain)), known.standard);
        EXPECT_EQ(encodeBase64Url(asBytes(known.plain)), known.url);

        const auto standard = decodeBase64(known.standard);
        ASSERT_TRUE(standard.has_value());
        EXPECT_EQ(toString(*standard), known.plain);

        const auto url = decodeBase64Url(known.url);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(toString(*url), known.plain);
    }
}

// Fills each URL text up to a multiple of four, so "Zg" becomes "Zg==" and "Zm8" becomes "Zm8=".
// Texts that are already full stay as they are.
TEST(Base64Test, UrlFormAcceptsCorrectPadding) {
    for (const auto& known : knownTexts) {
        std::string padded(known.url);
        while (padded.size() % 4 != 0) padded += '=';
        SCOPED_TRACE(padded);
        const auto decoded = decodeBase64Url(padded);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(toString(*decoded), known.plain);
    }
}

TEST(Base64Test, RoundTripsEveryByteValueAtEveryTailLength) {
    // 167 is odd, so the first 256 bytes take every value once; the lengths pass all tails.
    Bytes bytes;
    // The check comes before the push, so the first pass tests the empty input and the last one
    // 259 bytes.
    for (int i = 0; i <= 256 + 3; ++i) {
        SCOPED_TRACE(bytes.size());
        EXPECT_EQ(decodeBase64(encodeBase64(bytes)), bytes);
        EXPECT_EQ(decodeBase64Url(encodeBase64Url(bytes)), bytes);
        // The cast keeps the low eight bits: for i = 2, 347 becomes 91.
        bytes.push_back(static_cast<std::uint8_t>(i * 167 + 13));
    }
}

// The flags are separate because some texts are wrong in one form only. A false flag is checked
// too: that decoder must accept the text.
struct Rejected {
    std::string_view text;
    bool standard;  // rejected by decodeBase64
    bool url;       // rejected by decodeBase64Url
    std::string_view why;
};

// The rows with trailing bits guard against two spellings of one value. "Zg==" is "f"; in "Zh=="
// the last character ends in 0001 instead of 0000, bits that belong to no byte. A lax decoder
// would return "f" for both. The NUL row gives its length, since a plain literal would end at the
// NUL.
const Rejected rejectedTexts[] = {
    {"Zm9v YmFy", true, true, "space inside"},
    {" Zm9v", true, true, "leading space"},
    {"Zm9v\n", true, true, "trailing newline"},
    {"Zm9v\r\nYmFy", true, true, "line break"},
    {"Zm9v\tYmFy", true, true, "tab"},
    {std::string_view("Zm9v\0mFy", 8), true, true, "NUL"},
    {"Zm9v*mFy", true, true, "character outside both alphabets"},
    {"Zm9v\xc3\xa4mF", true, true, "non-ASCII"},
    {"-_-_", true, false, "url characters in the standard form"},
    {"+/+/", false, true, "standard characters in the url form"},
    {"Zg", true, false, "missing padding"},
    {"Zm8", true, false, "missing padding"},
    {"Zg=", true, true, "half padding"},
    {"Zm9vYg=", true, true, "half padding"},
    {"Zg===", true, true, "three pad characters"},
    {"Z===", true, true, "three pad characters"},
    {"====", true, true, "only padding"},
    {"=", true, true, "only padding"},
    {"Zm9v=", true, true, "padding after a full quantum"},
    {"Zm9v====", true, true, "a whole quantum of padding"},
    {"Zg==Zm9v", true, true, "padding in the middle"},
    {"Zm=v", true, true, "padding before data"},
    {"=Zm9", true, true, "padding at the start"},
    {"Z=g=", true, true, "padding between data"},
    {"Zh==", true, true, "non-zero trailing bits"},
    {"Zm9=", true, true, "non-zero trailing bits"},
    {"Zh", true, true, "non-zero trailing bits"},
    {"Zm9", true, true, "non-zero trailing bits"},
    {"Z", true, true, "length 1 mod 4"},
    {"Zm9vY", true, true, "length 1 mod 4"},
    {"Zm9vY===", true, true, "length 1 mod 4 with padding"},
};

TEST(Base64Test, RejectsNonCanonicalText) {
    for (const auto& rejected : rejectedTexts) {
        SCOPED_TRACE(testing::Message() << rejected.why << ": " << std::string(rejected.text));
        // Negated so that the result reads as "refused" and can be compared with the flag
        // directly.
        EXPECT_EQ(!decodeBase64(rejected.text).has_value(), rejected.standard);
        EXPECT_EQ(!decodeBase64Url(rejected.text).has_value(), rejected.url);
    }
}

}  // namespace
}  // namespace tessora::base
