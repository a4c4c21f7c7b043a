/*
 * Checks the text form of a stream format, its lenient parser, and equality and hashing. text()
 * writes any values as they are, while parse() returns only formats whose three numbers are above
 * 0, so not every text reads back. parse() splits at x and @, drops the pieces that are empty or
 * no integer, and then needs exactly three integers to be left.
 */
#include "camera-extension/protocol/StreamFormatSpec.h"

#include <limits>
#include <optional>
#include <unordered_set>

#include <gtest/gtest.h>

namespace tessora {
namespace {

TEST(StreamFormatSpecTest, WritesPlainDecimalAndReadsItBack) {
    struct Case {
        StreamFormatSpec format;
        const char* text;
    };
    // The largest int64 as width shows that the fields are 64 bits wide and keep every digit in
    // both directions.
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {{1920, 1080, 60}, "1920x1080@60"},
        {{1280, 720, 30}, "1280x720@30"},
        {{1, 1, 1}, "1x1@1"},
        // no digit grouping however large
        {{max, 1000000, 1000}, "9223372036854775807x1000000@1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.format.text(), c.text);
        // parse() returns an optional, and an empty one never equals a format, so this also fails
        // when nothing was read.
        EXPECT_EQ(StreamFormatSpec::parse(c.text), c.format);
    }
}

TEST(StreamFormatSpecTest, TextOfValuesParseRefuses) {
    // The extra parentheses are needed because the preprocessor would take the commas inside the
    // braces for separators of macro arguments.
    EXPECT_EQ((StreamFormatSpec{-1280, 0, 30}).text(), "-1280x0@30");
    EXPECT_EQ(StreamFormatSpec{}.text(), "0x0@0");
    // The smallest int64 has no positive counterpart, so writing a minus and then the negated
    // value would overflow.
    EXPECT_EQ((StreamFormatSpec{std::numeric_limits<std::int64_t>::min(), 1, 1}).text(),
              "-9223372036854775808x1@1");
}

TEST(StreamFormatSpecTest, ParsesLeniently) {
    struct Case {
        const char* text;
        std::optional<StreamFormatSpec> parsed;
    };
    const std::optional<StreamFormatSpec> hd{StreamFormatSpec{1280, 720, 30}};
    const std::optional<StreamFormatSpec> none;
    // Dropping pieces cuts both ways. "1280x720@30@abc" leaves 1280, 720 and 30 and reads, but
    // "1280x720@30@5" leaves four integers and does not. 9223372036854775808 is one above the
    // int64 maximum and is dropped like any unreadable piece: as the width it leaves only two
    // integers, as a fourth piece in front it does no harm. -5 is an integer and therefore counts,
    // unlike a lone sign.
    const Case cases[] = {
        {"1280@720x30", hd},          // separators are interchangeable
        {"1280@720@30", hd},
        {"1280xx720@@30", hd},        // empty pieces are dropped
        {"x1280x720@30@", hd},
        {"@@1280x720x30xx", hd},
        {"1280x720@30@abc", hd},      // an unreadable piece is dropped
        {"abc@1280x720@30", hd},
        {"1280x720@30@-", hd},        // a lone sign does not read
        {"1280x720@30@+", hd},
        {"+1280x720@30", hd},
        {"+1280x720@+30", hd},
        {"01280x0720@030", hd},       // leading zeros read
        {"1280x720@30@5", none},      // four integers
        {"1280x720@30@-5", none},
        {"1280x720", none},           // two
        {"1280X720@30", none},        // upper-case X is no separator
        {"1280x720@0", none},         // not above 0
        {"0x720@30", none},
        {"-1280x720@30", none},
        {"0x0@30", none},
        {"1280x0@30", none},
        {"1280x720@-0", none},
        {"1280 x 720 @ 30", none},    // pieces with blanks do not read
        {" 1280x720@30", none},
        {"1280x720@30\n", none},
        {"+-1280x720@30", none},      // one sign only
        {"--1280x720@30", none},
        {"1280x720@3.0", none},
        {"1280x720@٣٠", none},        // digits 0-9 only
        {"", none},
        {"x@", none},
        // an overflowing piece is dropped, leaving two integers
        {"9223372036854775808x720@30", none},
        {"-9223372036854775809x720@30", none},
        {"9223372036854775808x1280x720@30", hd},
        {"99999999999999999999999x1280x720@30", hd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StreamFormatSpec::parse(c.text), c.parsed);
    }
}

TEST(StreamFormatSpecTest, EqualityAndHashOverAllThreeFields) {
    const StreamFormatSpec format{1280, 720, 30};
    EXPECT_NE(format, (StreamFormatSpec{720, 1280, 30}));
    EXPECT_NE(format, (StreamFormatSpec{1280, 720, 60}));
    // Four entries but three distinct formats, as the second repeats the first. The last has the
    // same width as the first and only its other two fields swapped.
    const std::unordered_set<StreamFormatSpec> formats{format, {1280, 720, 30}, {720, 1280, 30},
                                                      {1280, 30, 720}};
    EXPECT_EQ(formats.size(), 3u);
    // Equal formats must hash alike, or an unordered container could miss an entry it holds.
    EXPECT_EQ(std::hash<StreamFormatSpec>{}(format),
              std::hash<StreamFormatSpec>{}(StreamFormatSpec{1280, 720, 30}));
    // A hash may collide in general; this pins that the order of the fields matters, which a plain
    // sum or xor of them would not achieve.
    EXPECT_NE(std::hash<StreamFormatSpec>{}(format),
              std::hash<StreamFormatSpec>{}(StreamFormatSpec{720, 1280, 30}));
}

}  // namespace
}  // namespace tessora
