/*
 * Tests the kit's texts: the fixed labels, the lookup behind missing keys and the countdown to a
 * retry. The countdown is a pure function of two times, so the table passes a fixed "now" and an
 * offset from it. With no translation present, the keys themselves are the English texts expected
 * here.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "NorvUI/NorvStrings.h"

namespace tessora {
namespace {

const QDateTime now = QDateTime::fromString(QStringLiteral("2026-05-04T14:37:00+02:00"), Qt::ISODate);

// One row: the time left in milliseconds, negative once it has passed, and the text for it.
struct CountdownCase {
    const char* name;
    qint64 milliseconds;
    const char* text;
};

class RetryCountdownTest : public testing::TestWithParam<CountdownCase> {};

TEST_P(RetryCountdownTest, SecondsBelowTwoMinutesThenTheLargestUnit) {
    const CountdownCase& c = GetParam();
    EXPECT_EQ(NorvStrings::retryCountdown(now.addMSecs(c.milliseconds), now),
              QString::fromUtf8(c.text));
}

// Both constants are in milliseconds, as addMSecs() expects.
constexpr qint64 second = 1000;
constexpr qint64 day = 86400 * second;

// The time left is first rounded up to whole seconds, and only then is the form chosen: 119500 ms
// become 120 s and so already read "in 2 minutes". From there the largest unit that fits is used
// and rounded down: 3599 s are 59 minutes, 8 days are 1 week, and 800 days are 2 years. A time
// that has passed stops at 0 s.
INSTANTIATE_TEST_SUITE_P(
    Remaining, RetryCountdownTest,
    testing::Values(CountdownCase{"roundsUpAFraction", 200, "Try again in 1 s"},
                    CountdownCase{"passedIsZero", -5 * second, "Try again in 0 s"},
                    CountdownCase{"nowIsZero", 0, "Try again in 0 s"},
                    CountdownCase{"eightSeconds", 8 * second, "Try again in 8 s"},
                    CountdownCase{"lastSecondsForm", 119 * second, "Try again in 119 s"},
                    CountdownCase{"roundsUpToTwoMinutes", 119500, "Retry: in 2 minutes"},
                    CountdownCase{"twoMinutes", 120 * second, "Retry: in 2 minutes"},
                    CountdownCase{"countsDown", 150 * second, "Retry: in 2 minutes"},
                    CountdownCase{"underAnHour", 3599 * second, "Retry: in 59 minutes"},
                    CountdownCase{"threeHours", 3 * 3600 * second, "Retry: in 3 hours"},
                    CountdownCase{"aDay", day, "Retry: in 1 day"},
                    CountdownCase{"eightDays", 8 * day, "Retry: in 1 week"},
                    CountdownCase{"thirtyDays", 30 * day, "Retry: in 1 month"},
                    CountdownCase{"twoYears", 800 * day, "Retry: in 2 years"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NorvStringsTest, EachTextIsItsKeyWithoutATranslation) {
    // The left side is evaluated when the array is built, so a translation loaded for this process
    // would make these rows fail.
    const std::pair<QString, const char*> texts[] = {
        {NorvStrings::retry(), "Retry"},       {NorvStrings::error(), "Error"},
        {NorvStrings::cancel(), "Cancel"},     {NorvStrings::close(), "Close"},
        {NorvStrings::ok(), "OK"},             {NorvStrings::quit(), "Quit"},
        {NorvStrings::save(), "Save"},         {NorvStrings::help(), "Help"},
        {NorvStrings::settings(), "Settings"}, {NorvStrings::next(), "Next"},
        {NorvStrings::info(), "Info"},
    };
    for (const auto& [text, key] : texts) EXPECT_EQ(text, QLatin1String(key));
}

// An unknown key gives readable text instead of an empty label.
TEST(NorvStringsTest, AMissingKeyComesBackAsItself) {
    EXPECT_EQ(NorvStrings::lookup("No such text in the kit"),
              QStringLiteral("No such text in the kit"));
}

TEST(NorvStringsTest, RetryInPutsTheNumberInPlace) {
    // The number is inserted as given; rounding and the choice of form belong to retryCountdown().
    EXPECT_EQ(NorvStrings::retryIn(42), QStringLiteral("Try again in 42 s"));
    EXPECT_EQ(NorvStrings::retryIn(0), QStringLiteral("Try again in 0 s"));
}

}  // namespace
}  // namespace tessora
