/*
 * Exercises the store's check for support replies against scripted answers, from the trigger to
 * the report. A test sends a ticket through the fixture, queues answers in the order in which the
 * check will ask for them, and runs `checkForReplies` with a trigger. A check that ran leaves an
 * entry in `reports` and changes the throttling state; a skipped one leaves just a log line with
 * its reason. Time is manual, so back-off and schedule dates can be compared exactly.
 */
#include <cstdlib>
#include <string>

#include "FeedbackStoreFixture.h"
#include "NorvFeedbackKit/FeedbackReplyScheduler.h"
#include "base/JsonReading.h"
#include "base/Log.h"

namespace tessora::feedback {
namespace {

using test::FeedbackStoreFixture;
using Outcome = FeedbackReplyCheckReport::Outcome;
using T = ReplyCheckTrigger;

// The answer to the second request of a check. Its id 11 is the one the batch answer lists as an
// agent message.
const char* agentReply = R"({"messages":[{"id":11,"ticket_id":1,"body":"Danke, wir schauen nach.","sender_type":"agent","is_internal":false}]})";

class FeedbackStoreCheckTest : public FeedbackStoreFixture {
protected:
    FeedbackStore& storeWithTicket() {
        auto& s = makeStore();
        sendTicket(1, "tok1");
        return s;
    }
    // Cuts each matching line from "replies.skip" onwards, so the expected strings do not include
    // what the logger puts in front.
    std::vector<std::string> skips(const base::LogCapture& log) const {
        std::vector<std::string> found;
        for (const auto& line : log.lines()) {
            if (line.find("replies.skip") != std::string::npos) found.push_back(line.substr(line.find("replies.skip")));
        }
        return found;
    }
};

TEST_F(FeedbackStoreCheckTest, AReplyIsFoundFetchedAnnouncedAndReported) {
    auto& s = storeWithTicket();
    // Sending the ticket has already made requests, so the test counts from here and uses the
    // number as index of the batch request.
    const auto before = requests();
    transport.script.answer(200, R"({"tickets":[{"id":1,"status":"open","agent_message_ids":[11]}],"poll_after_s":900})");
    transport.script.answer(200, agentReply);
    run(s.checkForReplies(T::manual));
    ASSERT_EQ(requests(), before + 2);
    const auto& batch = transport.script.requests[before];
    // Both sides are compared as parsed JSON, so spacing and key order do not matter.
    EXPECT_EQ(*base::parseJson(std::string(batch.body.begin(), batch.body.end())),
              nlohmann::json::parse(R"({"tickets":[{"id":1,"access_token":"tok1"}]})"));
    ASSERT_EQ(s.entries()[0].replies.size(), 1u);
    EXPECT_EQ(s.unreadCount(), 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].outcome, Outcome::ok());
    EXPECT_EQ(reports[0].followUp, FollowUp::waiting);
    EXPECT_EQ(reports[0].tickets, 1);
    EXPECT_EQ(reports[0].unreadCount, 1);
    EXPECT_EQ(reports[0].pollAfter, 900);
    EXPECT_FALSE(s.isCheckingForReplies());
}

TEST_F(FeedbackStoreCheckTest, TheFirstLaunchPassesTheSecondIsDone) {
    auto& s = storeWithTicket();
    base::LogCapture log;
    transport.script.answer(200, R"({"tickets":[{"id":1,"status":"open"}]})");
    run(s.checkForReplies(T::launch));
    // No second answer is queued, since this check has to end before it sends a request.
    run(s.checkForReplies(T::launch));
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(skips(log), std::vector<std::string>{"replies.skip trigger=launch why=launch-done"});
}

TEST_F(FeedbackStoreCheckTest, FailuresBackOffAndOneGoodCheckResets) {
    auto& s = storeWithTicket();
    const double start = clock.wallTime();
    for (int n = 1; n <= 3; ++n) {
        transport.script.answer(503, "");
        run(s.checkForReplies(T::manual));
        EXPECT_EQ(s.replyCheckState().consecutiveReplyCheckFailures, n);
        // The wait doubles with each failure: 900, 1800, then 3600 s. All are measured from
        // `start` because the clock stands still between the checks. The manual trigger gets
        // through although a back-off is already running.
        EXPECT_EQ(s.replyCheckState().replyCheckBackoffUntil, start + 900 * (1 << (n - 1)));
    }
    EXPECT_EQ(reports.back().outcome, Outcome::failed(503));
    // An answer without tickets counts as a good check, too.
    transport.script.answer(200, R"({"tickets":[]})");
    run(s.checkForReplies(T::manual));
    EXPECT_EQ(s.replyCheckState().consecutiveReplyCheckFailures, 0);
    EXPECT_FALSE(s.replyCheckState().replyCheckBackoffUntil.has_value());
}

TEST_F(FeedbackStoreCheckTest, TheNetworkReturnClearsOnlyAnOfflineBackoff) {
    auto& s = storeWithTicket();
    transport.script.fail(base::HttpError::offline);
    run(s.checkForReplies(T::manual));
    EXPECT_TRUE(s.replyCheckState().backoffIsFromOffline);
    // The network has to go away first, so that the second call is a real return.
    network->set(false);
    network->set(true);
    EXPECT_FALSE(s.replyCheckState().replyCheckBackoffUntil.has_value());

    // This failure is an answer from the server, so the network coming back says nothing about it
    // and the back-off stays.
    transport.script.answer(502, "");
    run(s.checkForReplies(T::manual));
    network->set(false);
    network->set(true);
    EXPECT_TRUE(s.replyCheckState().replyCheckBackoffUntil.has_value());
}

TEST_F(FeedbackStoreCheckTest, ARateLimitBlocksEvenManualChecks) {
    auto& s = storeWithTicket();
    base::HttpHeaders headers;
    headers.add("Retry-After", "600");
    transport.script.answer(429, "", headers);
    run(s.checkForReplies(T::manual));
    EXPECT_EQ(reports.back().outcome, Outcome::rateLimited());
    // The limit is the current time plus the 600 s from Retry-After.
    EXPECT_EQ(s.replyCheckState().replyCheckRateLimitedUntil, clock.wallTime() + 600);
    const auto before = requests();
    run(s.checkForReplies(T::manual));
    EXPECT_EQ(requests(), before);
}

TEST_F(FeedbackStoreCheckTest, NoBatchEndpointFallsBackToSingleTickets) {
    auto& s = storeWithTicket();
    // Three answers in the order of asking: the batch route is missing, then the ticket itself,
    // then its messages.
    transport.script.answer(404, "{}");
    transport.script.answer(200, R"({"id":1,"subject":"s","status":"closed"})");
    transport.script.answer(200, R"({"messages":[]})");
    run(s.checkForReplies(T::manual));
    EXPECT_EQ(reports.back().outcome, Outcome::legacyFallback());
    EXPECT_EQ(s.entries()[0].status, "closed");
}

TEST_F(FeedbackStoreCheckTest, ARefusedAccountTokenWithoutTicketTokensIsOk) {
    accountToken = [] { return std::optional<std::string>("acct"); };
    auto& s = makeStore();
    sendTicket(1, std::nullopt);
    // Refuses the account token. The ticket has no token of its own to fall back on, so the check
    // ends after this single request.
    transport.script.answer(401, R"({"detail":"no"})");
    const auto before = requests();
    run(s.checkForReplies(T::manual));
    EXPECT_EQ(requests(), before + 1) << "nothing to ask again with";
    EXPECT_EQ(reports.back().outcome, Outcome::ok());
    EXPECT_FALSE(s.replyCheckState().serverPollAfter.has_value());
}

TEST_F(FeedbackStoreCheckTest, OnlyTokenlessTicketsGiveNoCandidatesYetCount) {
    auto& s = makeStore();
    sendTicket(1, std::nullopt);
    base::LogCapture log;
    run(s.checkForReplies(T::manual));
    // The manual check found no candidates and sent nothing, yet it counts for the throttling: 29
    // s later the view's check is still too early.
    clock.advance(29);
    run(s.checkForReplies(T::viewAppeared));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(skips(log), (std::vector<std::string>{"replies.skip trigger=manual why=no-candidates",
                                                    "replies.skip trigger=viewAppeared why=throttled"}));
}

TEST_F(FeedbackStoreCheckTest, ATimerDuringACheckIsBusyAndHoldsTheTimerBack) {
    auto& s = storeWithTicket();
    // Keeps the answer back for 5 s, so the first check is still open when the timer's check
    // arrives.
    transport.holdSeconds = 5;
    transport.script.answer(200, R"({"tickets":[]})");
    auto running = s.checkForReplies(T::manual);
    timers.pump();
    ASSERT_TRUE(s.isCheckingForReplies());
    base::LogCapture log;
    run(s.checkForReplies(T::timer));
    EXPECT_EQ(skips(log), std::vector<std::string>{"replies.skip trigger=timer why=busy"});
    EXPECT_EQ(s.replyCheckState().skippedTimerAt, clock.wallTime());
    timers.advance(5);
    // The clock has moved on by 5 s, so subtracting 5 gives the time of the skipped timer check.
    // The next date must lie at least 300 s after that.
    EXPECT_GE(*s.scheduledCheckDate(), clock.wallTime() - 5 + 300);
}

TEST_F(FeedbackStoreCheckTest, ACancelledCheckLeavesNoTraceInTheThrottling) {
    auto& s = storeWithTicket();
    transport.holdSeconds = 5;
    base::CancelToken cancel;
    transport.script.answer(200, R"({"tickets":[]})");
    auto running = s.checkForReplies(T::manual, cancel);
    timers.pump();
    cancel.cancel();
    // Cancelling only signals; the check ends and reports when the queued work runs.
    timers.pump();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].outcome, Outcome::cancelled());
    EXPECT_FALSE(s.replyCheckState().lastReplyCheckAt.has_value());
    EXPECT_FALSE(s.isCheckingForReplies());
    transport.holdSeconds = 0;
    transport.script.answer(200, R"({"tickets":[]})");
    // The clock has not moved since the cancelled check. This one runs because no last check time
    // was recorded, which would otherwise throttle it.
    run(s.checkForReplies(T::viewAppeared));
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(FeedbackStoreCheckTest, AnUnreachableTicketWithATokenRestsForADay) {
    auto& s = storeWithTicket();
    transport.script.answer(200, R"({"tickets":[{"id":1,"error":"not_found"}]})");
    run(s.checkForReplies(T::manual));
    EXPECT_TRUE(s.entries()[0].isUnreachable);
    // One day, 86400 s, from the moment of the answer.
    EXPECT_EQ(s.nextReplyCheckAt(), clock.wallTime() + 86400);
}

// The last argument 0 of setenv keeps a value that is already in the environment.
TEST_F(FeedbackStoreCheckTest, AutomaticChecksStartOnlyWhenATicketNeedsThem) {
    ::setenv("TESSORA_TEST_HOST", "1", 0);
    auto& s = makeStore();
    s.allowsReplySchedulerInTests = true;
    // The submission itself fails, which leaves an entry without a ticket. There is nothing to
    // check for, so no scheduler is created yet.
    transport.script.answer(503, "");
    s.setMessage("nur fehlgeschlagen");
    run(s.send());
    s.startCheckingForReplies();
    timers.pump();
    EXPECT_EQ(s.scheduler(), nullptr);
    // Checking was already switched on, so the first real ticket brings the scheduler into being
    // without a second start call.
    sendTicket(1, "tok1");
    timers.pump();
    ASSERT_NE(s.scheduler(), nullptr);
    EXPECT_TRUE(s.scheduler()->armedDate().has_value());
    s.stopCheckingForReplies();
    EXPECT_EQ(s.scheduler(), nullptr);
}

TEST_F(FeedbackStoreCheckTest, InATestHostTheLaunchCheckNeedsConsent) {
    ::setenv("TESSORA_TEST_HOST", "1", 0);  // as ctest sets it; also when run by hand
    auto& s = storeWithTicket();
    // Without the flag this call has no effect, so it has to be repeated once the flag is set.
    s.startCheckingForReplies();
    EXPECT_FALSE(s.replyChecksEnabled());
    s.allowsReplySchedulerInTests = true;
    // Set before the start call that creates the scheduler, so that the launch check falls due
    // after exactly the 10 s advanced below.
    s.replySchedulerLaunchDelay = 10;
    s.startCheckingForReplies();
    ASSERT_NE(s.scheduler(), nullptr);
    transport.script.answer(200, R"({"tickets":[]})");
    timers.advance(10);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].trigger, T::launch);
}

}  // namespace
}  // namespace tessora::feedback
