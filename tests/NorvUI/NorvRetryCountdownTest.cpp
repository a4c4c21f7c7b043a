/*
 * Tests the banner that counts down to a retry. It takes a message, a retry time and a clock; the
 * clock here is fixed and moves only when a test advances it, and the banner then updates its text
 * and whether a retry is allowed. Once the time has come, the message replaces the countdown.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "NorvUI/NorvRetryCountdownBanner.h"
#include "platform/ui/UiClock.h"

namespace tessora {
namespace {

// The offset is part of the text, so the instant is the same in every time zone.
const QDateTime start = QDateTime::fromString(QStringLiteral("2026-05-04T14:37:00+02:00"), Qt::ISODate);
const QString message = QStringLiteral("Jetzt erneut möglich.");

// The banner holds a plain pointer to the clock. Members are destroyed in reverse order, so the
// clock must stay declared first to outlive it.
struct Countdown {
    std::unique_ptr<platform::UiClock> clock = platform::UiClock::fixed(start);
    NorvRetryCountdownBanner banner;

    explicit Countdown(qint64 milliseconds) {
        banner.setMessage(message);
        banner.setRetryAt(start.addMSecs(milliseconds));
        banner.setClock(clock.get());
    }
};

TEST(NorvRetryCountdownTest, CountsDownOnEachTickThenAllowsTheRetry) {
    Countdown countdown(8000);
    QSignalSpy canRetry(&countdown.banner, &NorvRetryCountdownBanner::canRetryChanged);
    EXPECT_EQ(countdown.banner.text(), QStringLiteral("Try again in 8 s"));
    EXPECT_FALSE(countdown.banner.canRetry());

    // The clock advances in seconds: 8 - 7 leaves 1. The text has changed, but canRetry has not,
    // so no signal is due.
    countdown.clock->advance(7);
    EXPECT_EQ(countdown.banner.text(), QStringLiteral("Try again in 1 s"));
    EXPECT_FALSE(countdown.banner.canRetry());
    EXPECT_EQ(canRetry.count(), 0);

    countdown.clock->advance(1);
    EXPECT_EQ(countdown.banner.text(), message);
    EXPECT_TRUE(countdown.banner.canRetry());
    EXPECT_EQ(canRetry.count(), 1);

    // it stays so
    countdown.clock->advance(30);
    EXPECT_EQ(countdown.banner.text(), message);
    // Later ticks must not repeat the signal, as the state no longer changes.
    EXPECT_EQ(canRetry.count(), 1);
}

TEST(NorvRetryCountdownTest, APastTimeAllowsTheRetryAtOnce) {
    Countdown countdown(-3000);
    EXPECT_EQ(countdown.banner.text(), message);
    EXPECT_TRUE(countdown.banner.canRetry());
}

TEST(NorvRetryCountdownTest, ATimeEqualToNowCountsAsPassed) {
    Countdown countdown(0);
    EXPECT_TRUE(countdown.banner.canRetry());
    EXPECT_EQ(countdown.banner.text(), message);
}

TEST(NorvRetryCountdownTest, AFractionRoundsUpAndPassesAtTheNextTick) {
    Countdown countdown(200);
    // 200 ms round up to 1 s, so the countdown does not show 0 while the retry is still barred.
    EXPECT_EQ(countdown.banner.text(), QStringLiteral("Try again in 1 s"));
    countdown.clock->advance(1);
    EXPECT_TRUE(countdown.banner.canRetry());
}

TEST(NorvRetryCountdownTest, TwoMinutesOrMoreShowTheRelativeForm) {
    Countdown countdown(150000);
    EXPECT_EQ(countdown.banner.text(), QStringLiteral("Retry: in 2 minutes"));
    // 150 - 31 leaves 119 s, just under the two minutes at which the text changes to seconds.
    countdown.clock->advance(31);
    EXPECT_EQ(countdown.banner.text(), QStringLiteral("Try again in 119 s"));
}

}  // namespace
}  // namespace tessora
