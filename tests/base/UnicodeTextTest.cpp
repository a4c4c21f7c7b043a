#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/UnicodeText.h"

namespace tessora::base {
namespace {

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

struct CountCase {
    const char* name;
    std::string text;
    std::size_t expected;
};

class CharacterCountTest : public testing::TestWithParam<CountCase> {};

TEST_P(CharacterCountTest, CountsUserPerceivedCharacters) {
    EXPECT_EQ(characterCount(GetParam().text), GetParam().expected);
    // The clusters are the text's pieces, in order, and as many as counted.
    const auto clusters = graphemeClusters(GetParam().text);
    EXPECT_EQ(clusters.size(), GetParam().expected);
    std::string joined;
    for (const std::string_view part : clusters) joined += part;
    EXPECT_EQ(joined, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CharacterCountTest,
    testing::Values(
        CountCase{"empty", "", 0}, CountCase{"ascii", "abc", 3},
        CountCase{"blanksCount", "  a\n", 4},
        // man, ZWJ, woman, ZWJ, girl, ZWJ, boy
        CountCase{"familyEmoji", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 1},
        CountCase{"combiningMark", "e\u0301", 1}, CountCase{"flag", "\U0001F1E9\U0001F1EA", 1},
        CountCase{"crlfIsOne", "\r\n", 1},
        CountCase{"illFormedIsReplacement", "a\xFF", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Unicode's own table of break positions, one case per line: "÷ 0020 × 0308 ÷ # …".
TEST(CharacterCountTableTest, AgreesWithUnicodeGraphemeBreakTest) {
    const char* path = "/usr/share/unicode/auxiliary/GraphemeBreakTest.txt";
    std::ifstream file(path);
    if (!file) GTEST_SKIP() << path << " missing (Debian package unicode-data)";
    std::string line;
    int checked = 0;
    while (std::getline(file, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string field;
        std::string text;
        std::size_t breaks = 0;
        bool wellFormed = true;
        while (fields >> field) {
            if (field == "\xC3\xB7") {  // ÷
                ++breaks;
            } else if (field != "\xC3\x97") {  // ×
                const auto c = char32_t(std::stoul(field, nullptr, 16));
                // A lone surrogate has no UTF-8 form.
                if (c >= 0xD800 && c <= 0xDFFF) wellFormed = false;
                text += utf8(c);
            }
        }
        if (breaks < 2 || !wellFormed) continue;
        EXPECT_EQ(characterCount(text), breaks - 1) << line;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST(UnicodeTextTest, TrimsByUnicodeProperty) {
    EXPECT_EQ(trimWhiteSpace("\t\n\u00a0 a b \u2029\r"), "a b");
    EXPECT_EQ(trimWhiteSpace("\u200b a"), "\u200b a") << "ZERO WIDTH SPACE is no White_Space";
    EXPECT_EQ(trimSpaces("\t\u3000 120 \u00a0"), "120");
    EXPECT_EQ(trimSpaces("\n120"), "\n120") << "line breaks stay";
    EXPECT_EQ(trimWhiteSpace(""), "");
    EXPECT_EQ(trimSpaces("   "), "");
}

TEST(UnicodeTextTest, TrimsTheEndsOnly) {
    struct Case {
        std::string text;
        std::string whiteSpace;
        std::string blanks;
    };
    const Case cases[] = {
        {" \t\u00A0a b\u3000\n", "a b", "a b\u3000\n"},
        {"\n x \t", "x", "\n x"},
        {"", "", ""},
        {"\u2028\u2029", "", "\u2028\u2029"},
        {"\xff ", "\xff", "\xff"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trimWhiteSpace(c.text), c.whiteSpace) << c.text;
        EXPECT_EQ(trimSpaces(c.text), c.blanks) << c.text;
    }
}

}  // namespace
}  // namespace tessora::base
