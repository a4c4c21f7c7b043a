/*
 * Pins down the single log line a reply check leaves behind, and when two reports or two focus
 * requests count as equal. The line is checked by a table of reports with the exact text expected,
 * where a dash stands for what is unknown.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "NorvFeedbackKit/FeedbackFocus.h"
#include "NorvFeedbackKit/FeedbackReplyCheckReport.h"

namespace tessora::feedback {
namespace {

using Outcome = FeedbackReplyCheckReport::Outcome;

constexpr double tenJanuary0830 = 1768033800;  // 2026-01-10T08:30:00Z

struct LineCase {
    // Becomes part of the test's name, so it must be unique and hold just letters, digits and
    // underscores.
    const char* name;
    // The tables fill this by position: trigger, state, ticket count, outcome, unread count, next
    // date, poll hint. Reordering the report's members would break them.
    FeedbackReplyCheckReport report;
    std::string expected;
};

class LogLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(LogLineTest, WritesTheOneLineForm) { EXPECT_EQ(GetParam().report.logLine(), GetParam().expected); }

// Fractions are cut, not rounded: 0.9 s past 08:30:00 still prints 08:30:00Z, and 900.9 prints
// 900. Infinity has no whole number and 1e19 exceeds the signed 64-bit limit of about 9.22e18, so
// both print a dash. A failure prints its HTTP status, as in http503, or error when there is none.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogLineTest,
    testing::Values(
        LineCase{"full",
                 {ReplyCheckTrigger::launch, FollowUp::waiting, 2, Outcome::ok(), 1, tenJanuary0830 + 0.9, 900.0},
                 "replies.check trigger=launch state=waiting tickets=2 result=ok unread=1 "
                 "next=2026-01-10T08:30:00Z pollAfterS=900"},
        LineCase{"nothingKnown",
                 {ReplyCheckTrigger::manual, std::nullopt, 0, Outcome::failed(std::nullopt), 0, std::nullopt, std::nullopt},
                 "replies.check trigger=manual state=- tickets=0 result=error unread=0 next=- pollAfterS=-"},
        LineCase{"hintCutTowardZero",
                 {ReplyCheckTrigger::timer, FollowUp::answered, 1, Outcome::failed(503), 0, std::nullopt, 900.9},
                 "replies.check trigger=timer state=answered tickets=1 result=http503 unread=0 next=- pollAfterS=900"},
        LineCase{"rateLimited",
                 {ReplyCheckTrigger::menuOpened, FollowUp::closed, 1, Outcome::rateLimited(), 0, std::nullopt, 600.0},
                 "replies.check trigger=menuOpened state=closed tickets=1 result=429 unread=0 next=- pollAfterS=600"},
        LineCase{"legacy",
                 {ReplyCheckTrigger::connectivity, std::nullopt, 3, Outcome::legacyFallback(), 2, std::nullopt, std::nullopt},
                 "replies.check trigger=connectivity state=- tickets=3 result=legacy unread=2 next=- pollAfterS=-"},
        LineCase{"cancelledNonFiniteHint",
                 {ReplyCheckTrigger::viewAppeared, std::nullopt, 1, Outcome::cancelled(), 0, std::nullopt,
                  std::numeric_limits<double>::infinity()},
                 "replies.check trigger=viewAppeared state=- tickets=1 result=cancelled unread=0 next=- pollAfterS=-"},
        LineCase{"hintBeyond64Bits",
                 {ReplyCheckTrigger::activation, std::nullopt, 1, Outcome::ok(), 0, std::nullopt, 1e19},
                 "replies.check trigger=activation state=- tickets=1 result=ok unread=0 next=- pollAfterS=-"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FeedbackReplyCheckReportTest, ReportsDifferingInTheNextDateAreNotEqual) {
    FeedbackReplyCheckReport a{ReplyCheckTrigger::manual, std::nullopt, 1, Outcome::ok(), 0, std::nullopt, std::nullopt};
    FeedbackReplyCheckReport b = a;
    EXPECT_EQ(a, b);
    // From no date to a date: this one member alone has to make the reports unequal.
    b.nextCheckAt = tenJanuary0830;
    EXPECT_NE(a, b);
    // The status is part of the outcome, so a failure with a known status differs from one
    // without.
    EXPECT_NE(Outcome::failed(503), Outcome::failed(std::nullopt));
}

TEST(FeedbackFocusTest, EachRequestIsItsOwnAndACopyEqualsIt) {
    const auto entry = base::Uuid::random();
    const auto first = FeedbackFocus::make(entry, 7);
    const auto second = FeedbackFocus::make(entry, 7);
    // Same entry and same reply, yet two requests: asking for the same reply twice must be seen as
    // something new.
    EXPECT_NE(first, second);
    const FeedbackFocus copy = first;
    EXPECT_EQ(copy, first);
    const auto bare = FeedbackFocus::make(entry);
    EXPECT_EQ(bare.entryID, entry);
    // The reply is optional; a request may name just the entry.
    EXPECT_FALSE(bare.replyID.has_value());
}

}  // namespace
}  // namespace tessora::feedback
