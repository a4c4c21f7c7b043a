/*
 * Checks the rules that decide whether a reply check may run now, which tickets it may ask about
 * and when the next one is due. A plan is built from the history entries, the stored check state,
 * a current time and an interval in seconds, and is then just questioned, so no clock or network
 * is involved. Small builders make entries and states relative to one fixed moment, and tables
 * name each limit together with the values on either side of it. Triggers differ in how soon they
 * may repeat and in which holds they respect.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NorvFeedbackKit/FeedbackReplyPlan.h"

namespace tessora::feedback {
namespace {

// A fixed moment in seconds, so limits can be tested to the second.
constexpr double now = 1'700'000'000;
constexpr double hour = 3600;
constexpr double day = 86400;

using Entries = std::vector<FeedbackHistoryEntry>;
using Delivery = FeedbackHistoryEntry::Delivery;

// An open ticket sent an hour ago. With no agent message on it, it counts as waiting for support,
// and the other builders start from it.
FeedbackHistoryEntry ticket(std::int64_t id, std::optional<std::string> status = "open",
                            double sentAt = now - hour) {
    FeedbackHistoryEntry entry;
    entry.id = base::Uuid::random();
    entry.sentAt = sentAt;
    entry.category = "bug";
    entry.body = "Bild friert ein";
    entry.ticketID = id;
    entry.status = std::move(status);
    return entry;
}

// Support answered after the user last wrote.
FeedbackHistoryEntry answered(std::int64_t id) {
    auto entry = ticket(id, "open", now - 2 * hour);
    entry.lastAgentMessageAt = now - hour;
    return entry;
}

FeedbackHistoryEntry closed(std::int64_t id, double daysAgo) {
    // The sending time is the one date this entry has, so the days count from there.
    return ticket(id, "closed", now - daysAgo * day);
}

FeedbackHistoryEntry unreachable(std::int64_t id, std::optional<double> refreshedAgo) {
    auto entry = ticket(id);
    entry.isUnreachable = true;
    // Left unset without an argument, which stands for a ticket that was never refreshed.
    if (refreshedAgo) entry.lastRefreshedAt = now - *refreshedAgo;
    return entry;
}

FeedbackHistoryEntry failed() {
    auto entry = ticket(1);
    entry.delivery = Delivery::failed;
    // A failed delivery has no ticket number, so there is nothing to ask the service about.
    entry.ticketID.reset();
    return entry;
}

FeedbackReplyCheckState checkedAgo(double seconds) {
    FeedbackReplyCheckState state;
    // Older than any check made here, so the check lies within this state's lifetime.
    state.createdAt = now - day;
    state.lastReplyCheckAt = now - seconds;
    return state;
}

// A state just created, with no check on record, so a launch check has not happened yet.
FeedbackReplyCheckState fresh() {
    FeedbackReplyCheckState state;
    state.createdAt = now - 10;
    return state;
}

struct GateCase {
    const char* name;
    ReplyCheckTrigger trigger;
    Entries entries;
    FeedbackReplyCheckState state;
    // The reason for skipping, or nothing when the check may run.
    std::optional<std::string> expected;
};

class GateTest : public testing::TestWithParam<GateCase> {};

TEST_P(GateTest, LetsThroughOrNamesTheReason) {
    const auto& c = GetParam();
    // The last argument is the interval for slower conversations; a ticket waiting since an hour
    // ago uses 1800 s instead.
    const FeedbackReplyPlan plan(c.entries, c.state, now, 10800);
    const auto reason = plan.skipReason(c.trigger);
    EXPECT_EQ(reason ? std::optional<std::string>(std::string(*reason)) : std::nullopt, c.expected);
}

// This and the builders below take the state by value and return it, so they can be wrapped around
// one another. The hold ends 60 s from now and is therefore in force.
FeedbackReplyCheckState withBackoff(FeedbackReplyCheckState state) {
    state.replyCheckBackoffUntil = now + 60;
    return state;
}

FeedbackReplyCheckState withRateLimit(FeedbackReplyCheckState state) {
    state.replyCheckRateLimitedUntil = now + 60;
    return state;
}

FeedbackReplyCheckState withHint(FeedbackReplyCheckState state, double hint) {
    state.serverPollAfter = hint;
    return state;
}

using T = ReplyCheckTrigger;
// One list for each follow-up state. The closed ticket is ten days old and may still be asked
// about, so a refusal for it comes from its state and not from an empty list.
const Entries waitingOnly{ticket(1)};
const Entries answeredOnly{answered(1)};
const Entries closedOnly{closed(1, 10)};

// The shortest gaps are 30 s for an opened view and 120 s for activation, while connectivity needs
// 900 s when tickets are just answered; the limit itself passes. Backoff stops a launch but not a
// view or a manual check, whereas a rate limit stops those two as well. The timer may come one
// second early: checked 1799 s ago passes, 1798 s does not. A service hint of 3600 s still blocks
// activation after 2000 s, and one of 600 s has run out.
INSTANTIATE_TEST_SUITE_P(
    Cases, GateTest,
    testing::Values(
        GateCase{"firstLaunchPasses", T::launch, waitingOnly, fresh(), std::nullopt},
        GateCase{"secondLaunchIsDone", T::launch, waitingOnly, checkedAgo(5000), "launch-done"},
        GateCase{"launchInBackoff", T::launch, waitingOnly, withBackoff(fresh()), "backoff"},
        GateCase{"activationAt100sThrottled", T::activation, waitingOnly, checkedAgo(100), "throttled"},
        GateCase{"activationAt120sPasses", T::activation, waitingOnly, checkedAgo(120), std::nullopt},
        GateCase{"activationAnsweredOnly", T::activation, answeredOnly, checkedAgo(5000), "not-waiting"},
        GateCase{"menuClosedOnly", T::menuOpened, closedOnly, checkedAgo(5000), "not-waiting"},
        GateCase{"connectivityAnsweredAt899s", T::connectivity, answeredOnly, checkedAgo(899), "throttled"},
        GateCase{"connectivityAnsweredAt900s", T::connectivity, answeredOnly, checkedAgo(900), std::nullopt},
        GateCase{"connectivityWaitingAt120s", T::connectivity, waitingOnly, checkedAgo(120), std::nullopt},
        GateCase{"connectivityClosedOnly", T::connectivity, closedOnly, checkedAgo(5000), "nothing-open"},
        GateCase{"viewAt29s", T::viewAppeared, waitingOnly, checkedAgo(29), "throttled"},
        GateCase{"viewAt30s", T::viewAppeared, waitingOnly, checkedAgo(30), std::nullopt},
        GateCase{"viewDuringBackoff", T::viewAppeared, waitingOnly, withBackoff(checkedAgo(30)), std::nullopt},
        GateCase{"manualDuringBackoff", T::manual, waitingOnly, withBackoff(checkedAgo(1)), std::nullopt},
        GateCase{"manualDuringRateLimit", T::manual, waitingOnly, withRateLimit(checkedAgo(1)), "rate-limited"},
        GateCase{"viewDuringRateLimit", T::viewAppeared, waitingOnly, withRateLimit(checkedAgo(100)), "rate-limited"},
        // Waiting one hour since sent: interval 1800 s from the later of check and message.
        GateCase{"timerTwoSecondsEarly", T::timer, waitingOnly, checkedAgo(1798), "not-due"},
        GateCase{"timerOneSecondEarly", T::timer, waitingOnly, checkedAgo(1799), std::nullopt},
        GateCase{"timerNothingToWatch", T::timer, closedOnly, checkedAgo(5000), "no-schedule"},
        GateCase{"serverThrottle", T::activation, waitingOnly, withHint(checkedAgo(2000), 3600), "server-throttle"},
        GateCase{"shorterHintNoThrottle", T::activation, waitingOnly, withHint(checkedAgo(2000), 600), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct IntervalCase {
    const char* name;
    FeedbackHistoryEntry entry;
    std::optional<double> expected;
};

class IntervalTest : public testing::TestWithParam<IntervalCase> {};

TEST_P(IntervalTest, FollowsTheConversation) {
    const Entries entries{GetParam().entry};
    const auto state = fresh();
    // 7200 here, unlike the 10800 elsewhere, so the expected values show where the passed interval
    // is used as it is.
    const FeedbackReplyPlan plan(entries, state, now, 7200);
    EXPECT_EQ(plan.pollInterval(entries.front()), GetParam().expected);
}

// A waiting ticket is asked less often as it ages: 1800 s after three hours, 3600 s after three
// days, the passed 7200 s after ten. The unreachable one was sent an hour ago and would get 1800 s
// if it could be reached. A recently closed ticket has no interval, so it never sets the timer
// although it may still be asked about.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntervalTest,
    testing::Values(IntervalCase{"waitingWroteThreeHoursAgo", ticket(1, "open", now - 3 * hour), 1800},
                    IntervalCase{"waitingWroteThreeDaysAgo", ticket(1, "open", now - 3 * day), 3600},
                    IntervalCase{"waitingWroteTenDaysAgo", ticket(1, "open", now - 10 * day), 7200},
                    IntervalCase{"answered", answered(1), 7200},
                    IntervalCase{"unreachable", unreachable(1, std::nullopt), 7200},
                    IntervalCase{"closedRecently", closed(1, 10), std::nullopt},
                    IntervalCase{"failed", failed(), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct PollableCase {
    const char* name;
    FeedbackHistoryEntry entry;
    bool pollable;
    std::optional<FollowUp> followUp;
};

class PollableTest : public testing::TestWithParam<PollableCase> {};

TEST_P(PollableTest, JudgesTheEntry) {
    const Entries entries{GetParam().entry};
    const auto state = fresh();
    const FeedbackReplyPlan plan(entries, state, now, 10800);
    // An entry that may not be asked about has no follow-up state either, as the rows with false
    // show.
    EXPECT_EQ(plan.isPollable(entries.front()), GetParam().pollable);
    EXPECT_EQ(plan.followUp(entries.front()), GetParam().followUp);
}

// A missing status counts as open. A closed ticket drops out between 29 and 31 days, going by this
// table and the needsChecks test. An unreachable one rests for a day after its refresh: 23 hours
// is too soon, exactly 24 is enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, PollableTest,
    testing::Values(PollableCase{"open", ticket(1), true, FollowUp::waiting},
                    PollableCase{"noStatus", ticket(1, std::nullopt), true, FollowUp::waiting},
                    PollableCase{"answered", answered(1), true, FollowUp::answered},
                    PollableCase{"closedTenDaysAgo", closed(1, 10), true, FollowUp::closed},
                    PollableCase{"closed31DaysAgo", closed(1, 31), false, std::nullopt},
                    PollableCase{"unreachableRefreshed23hAgo", unreachable(1, 23 * hour), false, std::nullopt},
                    PollableCase{"unreachableRefreshedADayAgo", unreachable(1, day), true, FollowUp::waiting},
                    PollableCase{"failed", failed(), false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FeedbackReplyPlanTest, BackoffDoublesUpToSixHours) {
    const std::vector<double> expected{900, 1800, 3600, 7200, 14400, 21600, 21600, 21600};
    // Counts failures from 1: the delay is 900 s times two to the power n minus 1. The fifth gives
    // 14400; the sixth would give 28800 and is held at 21600.
    for (std::size_t n = 1; n <= expected.size(); ++n) {
        EXPECT_EQ(FeedbackReplyPlan::backoffDelay(std::int64_t(n)), expected[n - 1]) << n;
    }
}

TEST(FeedbackReplyPlanTest, PollHintsOutsideTheRangeAreDropped) {
    // Both ends, 600 and 86400, are accepted. A value outside is dropped and not moved to the
    // nearest limit, so 599 gives no hint instead of 600.
    const std::vector<std::pair<std::optional<double>, std::optional<double>>> cases{
        {599, std::nullopt}, {600, 600}, {86400, 86400}, {86401, std::nullopt}, {std::nullopt, std::nullopt}};
    for (const auto& [hint, expected] : cases) {
        EXPECT_EQ(FeedbackReplyPlan::acceptedPollHint(hint), expected) << hint.value_or(-1);
    }
}

TEST(FeedbackReplyPlanTest, TheServiceHintReplacesOurIntervalForTheNextDate) {
    const Entries entries{ticket(1, "open", now - 10 * hour)};  // waiting: 1800 s
    auto state = withHint(checkedAgo(100), 3600);
    const FeedbackReplyPlan plan(entries, state, now, 10800);
    EXPECT_EQ(plan.pollInterval(), 1800);
    // Counted from the check 100 s ago, which is later than the message: the date is 3500 s from
    // now, where our own 1800 s would give 1700. The interval reported above stays at 1800.
    EXPECT_EQ(plan.nextReplyCheckAt(), now - 100 + 3600);
    // A tenth of the 3600 s in force; a tenth of our own interval would be 180.
    EXPECT_EQ(plan.tolerance(), 360);
}

TEST(FeedbackReplyPlanTest, AnUnreachableTicketIsAskedAgainADayAfterItsRefresh) {
    // The second ticket, closed 40 days ago, is past asking and must not add a date.
    const Entries entries{unreachable(1, 2 * hour), closed(2, 40)};
    const auto state = checkedAgo(100);
    const FeedbackReplyPlan plan(entries, state, now, 10800);
    // Its own interval comes only once it is pollable again; the day's rest decides.
    EXPECT_EQ(plan.nextReplyCheckAt(), now - 2 * hour + day);
}

TEST(FeedbackReplyPlanTest, BackoffAndRateLimitPushTheNextDate) {
    const Entries entries{ticket(1)};
    auto state = checkedAgo(100);
    state.replyCheckBackoffUntil = now + 5000;
    state.replyCheckRateLimitedUntil = now + 9000;
    const FeedbackReplyPlan plan(entries, state, now, 10800);
    // The ticket alone would be due in 1700 s and the backoff ends in 5000 s; the latest of the
    // three dates wins.
    EXPECT_EQ(plan.nextReplyCheckAt(), now + 9000);
}

struct TimerCase {
    const char* name;
    FeedbackReplyCheckState state;
    std::optional<double> expected;
};

class TimerDateTest : public testing::TestWithParam<TimerCase> {};

TEST_P(TimerDateTest, NeverBeforeNowASkipOrAWake) {
    // The message is far older than any check in the table, so that base is the last check.
    const Entries entries{ticket(1, "open", now - 10 * hour)};  // due 1800 s after the base
    const FeedbackReplyPlan plan(entries, GetParam().state, now, 10800);
    EXPECT_EQ(plan.scheduledCheckDate(), GetParam().expected);
}

FeedbackReplyCheckState skippedAt(FeedbackReplyCheckState state, double at) {
    state.skippedTimerAt = at;
    return state;
}

FeedbackReplyCheckState wokeUntil(FeedbackReplyCheckState state, double until) {
    state.wakeGraceUntil = until;
    return state;
}

// Checked 100 s ago leaves 1700 s. Checked 5000 s ago is 3200 s overdue and becomes now, not a
// date in the past. A timer skipped 10 s ago waits 300 s from the skip, which leaves 290 s. After
// a wake the overdue check holds off until the grace time ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimerDateTest,
    testing::Values(TimerCase{"due", checkedAgo(100), now + 1700},
                    TimerCase{"overdueFiresNow", checkedAgo(5000), now},
                    TimerCase{"afterASkip", skippedAt(checkedAgo(5000), now - 10), now + 290},
                    TimerCase{"afterAWake", wokeUntil(checkedAgo(5000), now + 30), now + 30}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FeedbackReplyPlanTest, NothingToWatchWithFailedOrLongClosedEntriesOnly) {
    const auto state = fresh();
    const Entries none{failed(), closed(2, 31)};
    EXPECT_FALSE(FeedbackReplyPlan(none, state, now, 10800).needsChecks());
    const Entries some{failed(), closed(2, 29)};
    EXPECT_TRUE(FeedbackReplyPlan(some, state, now, 10800).needsChecks());
    // Refreshed an hour ago, so it may not be asked about yet, but it will be after its day of
    // rest; the checks must therefore stay alive.
    const Entries unreachableOnly{unreachable(3, hour)};
    EXPECT_TRUE(FeedbackReplyPlan(unreachableOnly, state, now, 10800).needsChecks());
}

TEST(FeedbackReplyPlanTest, UnreachableEntriesNeverCountForTheHottestState) {
    const auto state = fresh();
    // After a full day the first ticket may be asked again and on its own counts as waiting, which
    // would outrank answered. It is left out here, so a ticket that cannot be reached does not
    // speed up the checks for the others.
    const Entries entries{unreachable(1, day), answered(2)};
    EXPECT_EQ(FeedbackReplyPlan(entries, state, now, 10800).hottestFollowUp(), FollowUp::answered);
}

}  // namespace
}  // namespace tessora::feedback
