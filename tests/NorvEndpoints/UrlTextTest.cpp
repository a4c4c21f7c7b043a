/*
 * Checks the percent-encoding of text for a path segment and for a query value, and the joining of
 * an encoded segment to an address. The two encoders differ only in the characters they leave
 * alone, so one row carries both expectations for the same text.
 */
#include "NorvEndpoints/UrlText.h"

#include <gtest/gtest.h>

namespace tessora {
namespace {

struct EncodingCase {
    const char* text;
    const char* pathComponent;
    const char* queryValue;
};

class UrlTextEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(UrlTextEncodingTest, KeepsOnlyTheAllowedCharacters) {
    const EncodingCase& c = GetParam();
    EXPECT_EQ(percentEncodedPathComponent(c.text), c.pathComponent);
    EXPECT_EQ(percentEncodedQueryValue(c.text), c.queryValue);
}

// Unlisted bytes become "%" and two hex digits one at a time, so the two UTF-8 bytes C3 A4 turn
// into "%C3%A4". A "%" in the input is encoded as well, to "%25", so text that is already encoded
// gets encoded again.
INSTANTIATE_TEST_SUITE_P(
    Texts, UrlTextEncodingTest,
    ::testing::Values(EncodingCase{"", "", ""},
                      EncodingCase{"AZaz09-._~", "AZaz09-._~", "AZaz09-._~"},
                      // sub-delims, ":" and "@" stay in a path segment only
                      EncodingCase{"!$&'()*+,;=:@", "!$&'()*+,;=:@",
                                   "%21%24%26%27%28%29%2A%2B%2C%3B%3D%3A%40"},
                      // a "/" would split the segment, "?" and "#" end the path
                      EncodingCase{"a/b?c#d", "a%2Fb%3Fc%23d", "a%2Fb%3Fc%23d"},
                      EncodingCase{"a b%", "a%20b%25", "a%20b%25"},
                      // bytes, not characters: UTF-8 and control bytes, upper-case hex
                      EncodingCase{"\xC3\xA4\x7F\x01", "%C3%A4%7F%01", "%C3%A4%7F%01"},
                      EncodingCase{"[::1]", "%5B::1%5D", "%5B%3A%3A1%5D"}));

// The folder flag asks for a closing slash after the new segment.
struct AppendCase {
    const char* url;
    const char* component;
    bool folder;
    const char* expected;
};

class AppendingPathComponentTest : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendingPathComponentTest, AddsOneEncodedSegment) {
    const AppendCase& c = GetParam();
    EXPECT_EQ(appendingPathComponent(c.url, c.component, c.folder), c.expected);
}

// Exactly one slash ends up between address and segment, whether or not the address already ends
// in one. The "/" in "a/b c" is encoded, so the component cannot add a second level.
INSTANTIATE_TEST_SUITE_P(
    Urls, AppendingPathComponentTest,
    ::testing::Values(AppendCase{"https://h.example/", "x", false, "https://h.example/x"},
                      AppendCase{"https://h.example", "x", false, "https://h.example/x"},
                      AppendCase{"https://h.example/a", "x", true, "https://h.example/a/x/"},
                      AppendCase{"https://h.example/", "a/b c", false, "https://h.example/a%2Fb%20c"}));

}  // namespace
}  // namespace tessora
