/*
 * Checks the reading and writing of the time stamps the feedback service uses, as seconds since
 * 1970 in UTC. One table of stamps feeds two tests: the first compares the parser with expected
 * numbers, the second compares those same numbers with the output of GNU date, so a mistake in the
 * table itself would show up too. Writing and the HTTP date form have tests of their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NorvFeedbackKit/FeedbackDateParser.h"
#include "base/UnicodeText.h"

namespace tessora::feedback {
namespace {

// 2024-05-01T10:00:00Z
constexpr double may1 = 1714557600;

// Without seconds, the text must be refused.
struct Case {
    std::string text;
    std::optional<double> seconds;
};

const std::vector<Case>& cases() {
    // An offset is taken off the local time: 10:00 at +02:00 is 08:00 UTC, so 7200 less, while
    // -05:30 adds 5 * 3600 + 30 * 60 = 19800. Fractions are cut after three digits, so .1234567
    // counts as 0.123. White space around a stamp is ignored, Unicode blanks included, but a blank
    // in place of the T is refused, as are a lower-case z, missing seconds and digits outside
    // ASCII.
    static const std::vector<Case> table{
        {"2024-05-01T10:00:00Z", may1},
        {"2024-05-01T10:00:00", may1},
        {"  2024-05-01T10:00:00Z\n", may1},
        {"\u00a02024-05-01T10:00:00Z\u2028", may1},
        {"2024-05-01T10:00:00.1234567", may1 + 0.123},
        {"2024-05-01T10:00:00.5Z", may1 + 0.5},
        {"2024-05-01T10:00:00.000Z", may1},
        {"2024-05-01T10:00:00+02:00", may1 - 7200},
        {"2024-05-01T10:00:00-05:30", may1 + 19800},
        {"2024-05-01T10:00:00+0200", may1 - 7200},
        {"2024-05-01T10:00:00.250+02:00", may1 - 7200 + 0.25},
        {"2024-02-29T00:00:00Z", 1709164800},
        {"1970-01-01T00:00:00Z", 0},
        {"", std::nullopt},
        {" \n ", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01 10:00:00Z", std::nullopt},
        {"2024-05-01T10:00Z", std::nullopt},
        {"2024-05-01", std::nullopt},
        {"2024-05-01T10:00:00z", std::nullopt},
        {"2024-05-01T10:00:00+25:00", std::nullopt},
        {"2024-05-01T10:00:00.Z", std::nullopt},
        {"٢٠٢٤-05-01T10:00:00Z", std::nullopt},
        {"yesterday", std::nullopt},
    };
    return table;
}

TEST(FeedbackDateParserTest, ReadsTheServicesStamps) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.text);
        const auto parsed = FeedbackDateParser::parse(c.text);
        // ASSERT ends the test on a mismatch, so both values are known to exist when they are read
        // below.
        ASSERT_EQ(parsed.has_value(), c.seconds.has_value());
        if (parsed) {
            // Doubles of this size lie about 2.4e-7 apart, so sums with a fraction may differ in
            // the last bits.
            EXPECT_NEAR(*parsed, *c.seconds, 1e-6);
        }
    }
}

// GNU date reads the well-formed stamps the same way (it reads more, so only those are
// compared), to three decimals.
TEST(FeedbackDateParserTest, AgreesWithGnuDate) {
    int compared = 0;
    for (const Case& c : cases()) {
        // Refused stamps have no number to compare with.
        if (!c.seconds) continue;
        const std::string stamp(base::trimWhiteSpace(c.text));
        if (stamp.find_first_of("\u00a0") != std::string::npos) continue;
        SCOPED_TRACE(stamp);
        // A stamp without zone is UTC for us; say so to date, which would take local time.
        const std::string command = "TZ=UTC date -u -d '" + stamp + "' +%s.%3N 2>/dev/null";
        // pclose is the deleter, so the pipe is closed at the end of the round, also when continue
        // leaves it early.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
        ASSERT_TRUE(pipe);
        char line[64] = {};
        if (!std::fgets(line, sizeof line, pipe.get())) continue;  // a form date does not know
        // date rounds nothing: it cuts the fraction as we do
        EXPECT_NEAR(std::strtod(line, nullptr), *c.seconds, 1e-6);
        ++compared;
    }
    // GNU date reads every one of these forms; fewer means the command itself failed
    EXPECT_GE(compared, 10);
}

TEST(FeedbackDateParserTest, WritesWholeUtcSeconds) {
    // The fraction is dropped, not rounded: 0.999 past the second still writes :00.
    EXPECT_EQ(FeedbackDateParser::formatInternetDate(may1 + 0.999), "2024-05-01T10:00:00Z");
    EXPECT_EQ(FeedbackDateParser::formatInternetDate(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(FeedbackDateParser::formatInternetDate(1709164800), "2024-02-29T00:00:00Z");
    // Times before 1970 are negative and must borrow from the previous day.
    EXPECT_EQ(FeedbackDateParser::formatInternetDate(-1), "1969-12-31T23:59:59Z");
}

TEST(FeedbackDateParserTest, ReadsImfFixdatesOnly) {
    // Of the three date forms HTTP knows, the first is read; the two obsolete ones give nothing.
    // The zone must be spelled GMT, the day must exist in its month, and unknown names for weekday
    // or month are refused.
    const std::vector<Case> table{
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
        {"Sun Nov  6 08:49:37 1994", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
        {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nox 1994 08:49:37 GMT", std::nullopt},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FeedbackDateParser::parseHttpDate(c.text), c.seconds);
    }
}

}  // namespace
}  // namespace tessora::feedback
