/*
 * Follows read receipts from marking a reply as seen to the request that reports it.
 * markRepliesSeen() queues receipts on the entry, and a flush two seconds after the last marking
 * sends them, one request for each ticket and rounded second. The answer's status decides whether
 * a receipt is dropped, kept, or kept with the flush stopped. Tests note the request count before
 * the step under test and script the answers in the order the store will ask for them. The last
 * test covers a user's own reply, which is followed by a refresh.
 */
#include <cmath>
#include <string>

#include "FeedbackStoreFixture.h"
#include "base/JsonReading.h"

namespace tessora::feedback {
namespace {

using test::FeedbackStoreFixture;

// Adds helpers that work on the fixture's `store`, so makeStore() must have run before any of them
// is called.
class FeedbackStoreReceiptsTest : public FeedbackStoreFixture {
protected:
    // Ticket `id` with the support replies `replyIDs` stored.
    void ticketWithReplies(std::int64_t id, std::vector<std::int64_t> replyIDs) {
        // The ticket gets its own token, such as "tok1" for ticket 1; without it and without an
        // account the refresh below would ask for nothing.
        sendTicket(id, "tok" + std::to_string(id));
        std::string messages = R"({"messages":[)";
        for (const auto reply : replyIDs) {
            // The text ends in "[" only before the first reply, so a comma goes before each later
            // one: {11, 12} gives two objects with one comma between them.
            if (messages.back() != '[') messages += ",";
            messages += R"({"id":)" + std::to_string(reply) + R"(,"ticket_id":)" + std::to_string(id) +
                        R"(,"body":"b","sender_type":"agent","is_internal":false})";
        }
        messages += "]}";
        // A refresh asks for the ticket first and its messages second, so the answers are queued
        // in that order.
        transport.script.answer(200, R"({"id":)" + std::to_string(id) + R"(,"subject":"s","status":"open"})");
        transport.script.answer(200, messages);
        run(store->refresh(*store->history().entryForTicket(id)));
    }

    // The ticket must already have been sent: the lookup's result is used without a check.
    base::Uuid entryOf(std::int64_t ticket) const { return store->history().entryForTicket(ticket)->id; }

    // Takes the request count noted earlier as its start and skips every URL without "/read", so
    // sends and refreshes never count as receipts.
    std::vector<nlohmann::json> readRequests(std::size_t from) const {
        std::vector<nlohmann::json> bodies;
        for (std::size_t i = from; i < transport.script.requests.size(); ++i) {
            const auto& request = transport.script.requests[i];
            if (request.url.find("/read") == std::string::npos) continue;
            bodies.push_back(*base::parseJson(std::string(request.body.begin(), request.body.end())));
        }
        return bodies;
    }
};

TEST_F(FeedbackStoreReceiptsTest, WithReceiptsOffNothingIsQueuedYetRepliesCountAsSeen) {
    auto& s = makeStore();
    ticketWithReplies(1, {11});
    s.setSendsReadReceipts(false);
    // One second outlasts the half-second draft delay, so the timers counted next don't include a
    // draft write left over from sendTicket()'s typing.
    timers.advance(1);
    const auto before = requests();
    const auto waiting = timers.pendingDelayed();
    s.markRepliesSeen(entryOf(1), {11});
    EXPECT_TRUE(s.history().entryForTicket(1)->pendingReadReceipts.empty());
    EXPECT_TRUE(s.history().entryForTicket(1)->seenReplyIDs.contains(11));
    // A reply that was seen also counts as notified, with or without receipts, so it needs no
    // announcement later.
    EXPECT_TRUE(s.history().entryForTicket(1)->notifiedReplyIDs.contains(11));
    EXPECT_EQ(timers.pendingDelayed(), waiting) << "no flush task";
    timers.advance(5);
    EXPECT_EQ(requests(), before);
}

// The markings at 100.1 and 100.3 both round to second 1,700,000,100, so their three ids share one
// request and one `read_at`, 22:15:00 UTC. Nothing may leave at 1.9 seconds; the flush comes at 2.
TEST_F(FeedbackStoreReceiptsTest, OneSecondOfReadingIsOneRequestAfterTheQuietTime) {
    auto& s = makeStore();
    ticketWithReplies(1, {11, 12, 13});
    const auto before = requests();
    clock.setWallTime(1'700'000'100.1);
    s.markRepliesSeen(entryOf(1), {11});
    clock.setWallTime(1'700'000'100.3);
    s.markRepliesSeen(entryOf(1), {12, 13});
    transport.script.answer(204, "");
    timers.advance(1.9);
    EXPECT_EQ(requests(), before);
    timers.advance(0.1);
    const auto bodies = readRequests(before);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["message_ids"], nlohmann::json::parse("[11,12,13]"));
    EXPECT_EQ(bodies[0]["read_at"], "2023-11-14T22:15:00Z");
    EXPECT_TRUE(s.history().entryForTicket(1)->pendingReadReceipts.empty());
}

// 100.6 rounds up to 101 and 100.4 down to 100, so the ids can't share a request; cut off instead
// of rounded, both would fall in second 100. Reply 12 is marked first but carries the later time,
// which shows that requests go by time and not by order of marking.
TEST_F(FeedbackStoreReceiptsTest, TwoRoundedSecondsAreTwoRequestsEarliestFirst) {
    auto& s = makeStore();
    ticketWithReplies(1, {11, 12});
    const auto before = requests();
    clock.setWallTime(1'700'000'100.6);
    s.markRepliesSeen(entryOf(1), {12});
    clock.setWallTime(1'700'000'100.4);
    s.markRepliesSeen(entryOf(1), {11});
    transport.script.answer(204, "");
    transport.script.answer(204, "");
    timers.advance(2);
    const auto bodies = readRequests(before);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["message_ids"], nlohmann::json::parse("[11]"));
    EXPECT_EQ(bodies[1]["message_ids"], nlohmann::json::parse("[12]"));
}

// "First" and "second" mean the order of asking, not the ticket number: `firstTicketKept` is about
// ticket 2, which is newer and asked first, and `secondTicketSent` about ticket 1.
struct RefusalCase {
    const char* name;
    int status;
    bool firstTicketKept;
    bool secondTicketSent;
};

class ReceiptRefusalTest : public FeedbackStoreReceiptsTest,
                           public testing::WithParamInterface<RefusalCase> {};

// The scripted status answers ticket 2, and the 204 is there for ticket 1 if the flush gets that
// far. With 404 the receipt of ticket 2 stays queued and ticket 1 is sent; with 400 it is dropped
// and ticket 1 is sent; with 503 it stays and ticket 1 isn't asked at all, so its receipt stays
// queued too.
TEST_P(ReceiptRefusalTest, KeepsDropsOrStopsByStatus) {
    const auto& c = GetParam();
    auto& s = makeStore();
    ticketWithReplies(1, {11});
    ticketWithReplies(2, {21});
    s.markRepliesSeen(entryOf(1), {11});
    s.markRepliesSeen(entryOf(2), {21});
    const auto before = requests();
    // Newest first: ticket 2 is asked first.
    transport.script.answer(c.status, "{}");
    transport.script.answer(204, "");
    timers.advance(2);
    EXPECT_EQ(!s.history().entryForTicket(2)->pendingReadReceipts.empty(), c.firstTicketKept);
    EXPECT_EQ(readRequests(before).size(), c.secondTicketSent ? 2u : 1u);
    EXPECT_EQ(s.history().entryForTicket(1)->pendingReadReceipts.empty(), c.secondTicketSent);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiptRefusalTest,
                         testing::Values(RefusalCase{"notFoundKeepsAndGoesOn", 404, true, true},
                                         RefusalCase{"badRequestDropsAndGoesOn", 400, false, true},
                                         RefusalCase{"serverErrorStopsTheFlush", 503, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second marking at 1 second moves the flush from 2 to 3. At 2.5 seconds nothing has left,
// though the first marking alone would have been due; at 3 both go out. Wall time moves on by a
// second as well, so the receipts fall in different seconds and make two requests.
TEST_F(FeedbackStoreReceiptsTest, ASecondMarkingRestartsTheQuietTime) {
    auto& s = makeStore();
    ticketWithReplies(1, {11, 12});
    const auto before = requests();
    s.markRepliesSeen(entryOf(1), {11});
    timers.advance(1);
    clock.setWallTime(clock.wallTime() + 1);
    s.markRepliesSeen(entryOf(1), {12});
    transport.script.answer(204, "");
    transport.script.answer(204, "");
    timers.advance(1.5);
    EXPECT_EQ(requests(), before);
    timers.advance(0.5);
    EXPECT_EQ(readRequests(before).size(), 2u);
}

TEST_F(FeedbackStoreReceiptsTest, ReplyTrimsNeedsTextAndNetworkThenRefreshes) {
    auto& s = makeStore();
    sendTicket(1, "tok1");
    const auto entry = s.entries()[0];
    const auto before = requests();
    // Starts as true so that the first false must come from reply() itself.
    bool result = true;
    // run() drops a task's result, so this coroutine stores it in `result`. The lambda is a named
    // local because its coroutine reaches the captures through it and must not outlive it.
    auto answer = [&](std::string text) -> QCoro::Task<> { result = co_await s.reply(entry, std::move(text)); };
    run(answer(" \n "));
    EXPECT_FALSE(result);
    EXPECT_EQ(requests(), before);
    // Blank text is turned away silently: no request and no error on the entry, unlike the offline
    // case below.
    EXPECT_TRUE(s.entryErrors().empty());

    network->set(false);
    run(answer("Noch eine Frage"));
    EXPECT_FALSE(result);
    EXPECT_EQ(s.entryErrors().at(entry.id), FeedbackError::offline());

    network->set(true);
    clock.setWallTime(1'700'001'000);
    // A successful reply takes three requests: the reply itself, then the refresh with ticket and
    // messages. It also clears the offline error left on the entry, and `lastUserMessageAt` takes
    // the wall time set above.
    transport.script.answer(201, R"({"id":12,"ticket_id":1,"body":"Noch eine Frage","sender_type":"user","is_internal":false})");
    transport.script.answer(200, R"({"id":1,"subject":"s","status":"open"})");
    transport.script.answer(200, R"({"messages":[]})");
    run(answer("  Noch eine Frage "));
    EXPECT_TRUE(result);
    EXPECT_TRUE(s.entryErrors().empty());
    EXPECT_EQ(s.entries()[0].lastUserMessageAt, 1'700'001'000);
    EXPECT_EQ(requests(), before + 3);
    const auto& sent = transport.script.requests[before];
    EXPECT_EQ((*base::parseJson(std::string(sent.body.begin(), sent.body.end())))["body"], "Noch eine Frage");
}

}  // namespace
}  // namespace tessora::feedback
