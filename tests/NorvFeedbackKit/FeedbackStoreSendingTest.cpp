/*
 * Follows a message through sending, failure and retry, then the refresh of sent tickets, reply
 * announcements, and taking up or removing old entries. The draft's id ties these together: it is
 * the Idempotency-Key of the request and the id of the entry the attempt leaves behind, so a retry
 * can repeat the same key. Entries are listed newest first, and tests index them by that order.
 * Where calls must overlap, the transport holds its answers for `holdSeconds` and the test keeps
 * both tasks in variables while it advances the scheduler.
 */
#include <string>

#include "FeedbackStoreFixture.h"
#include "base/JsonReading.h"

namespace tessora::feedback {
namespace {

using test::FeedbackStoreFixture;
using Delivery = FeedbackHistoryEntry::Delivery;
using Kind = FeedbackStore::SendState::Kind;
using SendState = FeedbackStore::SendState;

// Gives an empty text if the header is absent, so a comparison with an expected key fails instead
// of reading past the list.
std::string idempotencyKey(const base::HttpRequest& request) {
    for (const auto& header : request.headers.entries()) {
        if (header.name == "Idempotency-Key") return header.value;
    }
    return {};
}

class FeedbackStoreSendingTest : public FeedbackStoreFixture {
protected:
    // A send the service answered with 503, so its request may have arrived; gives its key.
    base::Uuid failSend(std::string text = "Bild friert ein") {
        transport.script.answer(503, "");
        store->setMessage(std::move(text));
        // Read before sending, because this is the id the attempt goes out under; a successful
        // send would replace it.
        const auto key = store->draftID();
        run(store->send());
        return key;
    }
};

// The first answer is held for five seconds, so the second send() falls while the first is under
// way. One request and one entry at the end show that it was ignored and not queued for later.
TEST_F(FeedbackStoreSendingTest, ASecondSendWhileTheFirstIsSendingDoesNothing) {
    auto& s = makeStore();
    transport.holdSeconds = 5;
    transport.script.answer(201, R"({"id":1,"access_token":"tok1"})");
    s.setMessage("Bild friert ein");
    auto first = s.send();
    timers.pump();
    EXPECT_TRUE(s.isSending());
    auto second = s.send();
    timers.advance(5);
    EXPECT_EQ(requests(), 1u);
    // The second value tells whether a reply can reach the user. It is false here: no address was
    // typed and no account is signed in.
    EXPECT_EQ(s.sendState(), SendState::sent(1, false));
    EXPECT_EQ(s.entries().size(), 1u);
}

TEST_F(FeedbackStoreSendingTest, OfflineRecordsAFailedEntryUnderTheDraftAndSendsNothing) {
    startsOnline = false;
    auto& s = makeStore();
    s.setMessage("Bild friert ein");
    const auto draft = s.draftID();
    run(s.send());
    EXPECT_EQ(requests(), 0u);
    EXPECT_EQ(s.sendState(), SendState::failed(FeedbackError::offline()));
    ASSERT_EQ(s.entries().size(), 1u);
    EXPECT_EQ(s.entries()[0].id, draft);
    EXPECT_EQ(s.entries()[0].delivery, Delivery::failed);
    // No request was made, so there is no status to store; the entry is marked failed without one.
    EXPECT_FALSE(s.entries()[0].failureStatus.has_value());
    EXPECT_EQ(s.message(), "Bild friert ein");
    // Again, edited: the key never reached the service, so the entry is replaced.
    s.setMessage("Bild friert ein, korrigiert");
    run(s.send());
    ASSERT_EQ(s.entries().size(), 1u);
    EXPECT_EQ(s.entries()[0].id, draft);
    EXPECT_EQ(s.entries()[0].body, "Bild friert ein, korrigiert");
}

// Only the message and the draft id belong to the one attempt. Category and address stay for the
// next message, the address still with the blanks as typed, while the request carries both texts
// trimmed.
TEST_F(FeedbackStoreSendingTest, ASuccessfulSendEmptiesTheMessageOnly) {
    auto& s = makeStore();
    s.setCategory(FeedbackCategory::billing);
    s.setEmail(" a@b.example ");
    s.setMessage("  Rechnung fehlt \n");
    const auto draft = s.draftID();
    transport.script.answer(201, R"({"id":7,"access_token":"tok7"})");
    run(s.send());
    EXPECT_EQ(s.sendState(), SendState::sent(7, true));
    EXPECT_EQ(s.message(), "");
    EXPECT_EQ(s.category(), FeedbackCategory::billing);
    EXPECT_EQ(s.email(), " a@b.example ");
    EXPECT_NE(s.draftID(), draft);
    // One second outlasts the half-second draft delay, so a late write would have happened by now.
    // The address and category still in the form must not bring back a stored draft.
    timers.advance(1);
    EXPECT_FALSE(s.history().draft().has_value());
    const auto body = *base::parseJson(std::string(transport.script.requests[0].body.begin(),
                                                   transport.script.requests[0].body.end()));
    EXPECT_EQ(body["body"], "Rechnung fehlt");
    EXPECT_EQ(body["email"], "a@b.example");
    EXPECT_EQ(idempotencyKey(transport.script.requests[0]), draft.text());
    EXPECT_EQ(tokens->token(7), "tok7");
}

TEST_F(FeedbackStoreSendingTest, ASignedInUserSendsNoAddressYetHasAReplyAddress) {
    // Has to be set before makeStore(), which copies the provider into the store's configuration.
    accountToken = [] { return std::optional<std::string>("acct"); };
    auto& s = makeStore();
    s.setEmail("a@b.example");
    s.setMessage("Hallo");
    transport.script.answer(201, R"({"id":2})");
    run(s.send());
    EXPECT_TRUE(s.isAuthenticated());
    EXPECT_FALSE(s.showsEmailField());
    // The account makes the user reachable, so this is true although the typed address is left out
    // of the request.
    EXPECT_EQ(s.sendState(), SendState::sent(2, true));
    const std::string body(transport.script.requests[0].body.begin(), transport.script.requests[0].body.end());
    EXPECT_FALSE((*base::parseJson(body)).contains("email"));
}

// One answer from the service and what the store must make of it: the error shown, whether an
// entry is kept, and the status stored on that entry.
struct FailureCase {
    const char* name;
    int status;
    std::string body;
    bool recorded;
    std::optional<std::int64_t> storedStatus;
    FeedbackError error;
};

class SendFailureTest : public FeedbackStoreFixture, public testing::WithParamInterface<FailureCase> {};

// A 422 refuses the content itself, so repeating it unchanged is no use and no entry is kept.
// After 500 or 503 the same text may go through later, so a failed entry is recorded with its
// status.
TEST_P(SendFailureTest, ShowsTheErrorAndRecordsWhatCanBeSentAgain) {
    const auto& c = GetParam();
    auto& s = makeStore();
    transport.script.answer(c.status, c.body);
    s.setMessage("Bild friert ein");
    run(s.send());
    EXPECT_EQ(s.sendState(), SendState::failed(c.error));
    ASSERT_EQ(s.entries().size(), c.recorded ? 1u : 0u);
    if (c.recorded) {
        EXPECT_EQ(s.entries()[0].delivery, Delivery::failed);
        EXPECT_EQ(s.entries()[0].failureStatus, c.storedStatus);
    }
}

// The two messages in the 422 detail are joined by a blank, "a" and "b" giving "a b". An empty
// body still yields an error, built from the status alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendFailureTest,
    testing::Values(
        FailureCase{"invalidRecordsNothing", 422, R"({"detail":[{"msg":"a"},{"msg":"b"}]})", false,
                    std::nullopt, FeedbackError::invalid(422, "a b")},
        FailureCase{"serverUnavailable", 503, "", true, 503, FeedbackError::serverUnavailable(503)},
        FailureCase{"unknown", 500, "", true, 500, FeedbackError::unknown(500)}),
    [](const auto& info) { return std::string(info.param.name); });

// An edited text once went out under the key of an attempt the service had already taken.
TEST_F(FeedbackStoreSendingTest, AnEditAfterAFailureThatMayHaveArrivedTakesANewKey) {
    auto& s = makeStore();
    const auto first = failSend();
    transport.script.answer(201, R"({"id":2})");
    s.setMessage("korrigiert");
    run(s.send());
    ASSERT_EQ(requests(), 2u);
    EXPECT_NE(idempotencyKey(transport.script.requests[1]), first.text());
    // The new message stands first and the failed attempt second, still failed and under its old
    // key. Success of the edited text says nothing about the first one, so that entry must remain
    // open to a retry.
    ASSERT_EQ(s.entries().size(), 2u);
    EXPECT_EQ(s.entries()[1].id, first);
    EXPECT_EQ(s.entries()[1].delivery, Delivery::failed);
    // The unchanged text goes out again under its own key.
    transport.script.answer(201, R"({"id":1})");
    run(s.retry(s.entries()[1]));
    EXPECT_EQ(idempotencyKey(transport.script.requests[2]), first.text());
    EXPECT_EQ(s.entries()[1].delivery, Delivery::sent);
}

// With the text unchanged, the same key lets the service recognise a repeat if the 503 hid a
// successful first attempt. The one entry is updated and no second one appears.
TEST_F(FeedbackStoreSendingTest, TheSameTextAfterAFailureKeepsItsKey) {
    auto& s = makeStore();
    const auto first = failSend();
    transport.script.answer(201, R"({"id":2})");
    run(s.send());
    EXPECT_EQ(idempotencyKey(transport.script.requests[1]), first.text());
    ASSERT_EQ(s.entries().size(), 1u);
}

TEST_F(FeedbackStoreSendingTest, RetryOfTheCurrentDraftShowsSentOtherwiseLeavesTheState) {
    auto& s = makeStore();
    failSend();
    // A copy, because the store changes its entries while the retry runs.
    const auto failedEntry = s.entries()[0];
    // Delivered entries and a second retry meanwhile do nothing.
    transport.holdSeconds = 3;
    transport.script.answer(201, R"({"id":5,"access_token":"t5"})");
    auto retrying = s.retry(failedEntry);
    timers.pump();
    EXPECT_EQ(s.retryingEntryID(), failedEntry.id);
    auto again = s.retry(failedEntry);
    timers.advance(3);
    EXPECT_EQ(requests(), 2u);
    EXPECT_FALSE(s.retryingEntryID().has_value());
    // The failed entry still has the current draft's id, so its delivery counts as sending the
    // form: the state turns to sent and the message is emptied.
    EXPECT_EQ(s.sendState(), SendState::sent(5, false));
    EXPECT_EQ(s.message(), "");
    // The entry is delivered by now, so this retry must not send; the count stays at the failed
    // send plus one retry.
    run(s.retry(s.entries()[0]));
    EXPECT_EQ(requests(), 2u);
}

TEST_F(FeedbackStoreSendingTest, RetryOfAnotherEntryKeepsTheSendStateAndOfflineOnlyMarksIt) {
    auto& s = makeStore();
    failSend("alt");
    const auto old = s.entries()[0];
    // Moves the form off the failed entry's id. Otherwise the retry below would count as sending
    // the current draft and change the send state.
    s.startNewDraft();
    s.setDraftID(base::Uuid::random());
    network->set(false);
    run(s.retry(old));
    // Offline, the retry leaves its error under the entry's id and sends nothing: the one request
    // is the earlier failed send. The later successful retry clears that error and leaves the send
    // state idle.
    EXPECT_EQ(s.entryErrors().at(old.id), FeedbackError::offline());
    EXPECT_EQ(requests(), 1u);
    network->set(true);
    transport.script.answer(201, R"({"id":9})");
    run(s.retry(old));
    EXPECT_TRUE(s.entryErrors().empty());
    EXPECT_EQ(s.sendState().kind, Kind::idle);
    EXPECT_EQ(s.entries()[0].ticketID, 9);
}

TEST_F(FeedbackStoreSendingTest, RefreshRunsOncePerEntryAndNeedsAToken) {
    auto& s = makeStore();
    sendTicket(1, "tok1");
    sendTicket(2, std::nullopt);
    // Ticket 2 was sent last and so comes first; ticket 1, the one with a token, is at index 1.
    const auto withToken = s.entries()[1];
    const auto without = s.entries()[0];
    const auto before = requests();
    run(s.refresh(without));
    EXPECT_EQ(requests(), before) << "no token, not signed in";
    transport.holdSeconds = 2;
    transport.script.answer(200, R"({"id":1,"subject":"s","status":"in_progress"})");
    transport.script.answer(200, R"({"messages":[{"id":11,"ticket_id":1,"body":"Antwort","sender_type":"agent","is_internal":false}]})");
    auto first = s.refresh(withToken);
    timers.pump();
    EXPECT_TRUE(s.refreshingEntryIDs().contains(withToken.id));
    auto second = s.refresh(withToken);
    // A refresh makes two requests one after the other, each held for two seconds, so it takes
    // four in all. A second refresh that wasn't ignored would have raised the count to four
    // requests.
    timers.advance(4);
    EXPECT_EQ(requests(), before + 2);
    EXPECT_TRUE(s.refreshingEntryIDs().empty());
    EXPECT_EQ(s.entries()[1].status, "in_progress");
    EXPECT_EQ(s.unreadCount(), 1);
}

// The error is kept under the entry's id, with the service's own detail text, and the status known
// before stays as it was.
TEST_F(FeedbackStoreSendingTest, ARefreshFailureLandsInEntryErrorsAndTouchesNothing) {
    auto& s = makeStore();
    sendTicket(1, "tok1");
    transport.script.answer(404, R"({"detail":"gone"})");
    run(s.refresh(s.entries()[0]));
    EXPECT_EQ(s.entryErrors().at(s.entries()[0].id), FeedbackError::invalid(404, "gone"));
    EXPECT_EQ(s.entries()[0].status, "open");
}

// Ten tickets at two requests each make 20, starting with ticket 15, the newest. The scripted
// answers all carry id 1 because only the number of requests and the first URL are checked.
TEST_F(FeedbackStoreSendingTest, RefreshAllTakesTheTenNewest) {
    auto& s = makeStore();
    for (int i = 1; i <= 15; ++i) sendTicket(i, "t" + std::to_string(i));
    const auto before = requests();
    for (int i = 0; i < 10; ++i) {
        transport.script.answer(200, R"({"id":1,"subject":"s","status":"open"})");
        transport.script.answer(200, R"({"messages":[]})");
    }
    run(s.refreshAll(10));
    EXPECT_EQ(requests(), before + 20);
    EXPECT_NE(transport.script.requests[before].url.find("/tickets/15?"), std::string::npos);
}

TEST_F(FeedbackStoreSendingTest, ARepliedAnnouncementIsMadeOnce) {
    auto& s = makeStore();
    sendTicket(1, "tok1");
    std::vector<std::vector<FeedbackReplyNotice>> announced;
    QObject::connect(&s, &FeedbackStore::newReplies,
                     [&](const std::vector<FeedbackReplyNotice>& notices) { announced.push_back(notices); });
    int handled = 0;
    s.replyNoticeHandler = [&](std::vector<FeedbackReplyNotice>) -> QCoro::Task<> {
        ++handled;
        co_return;
    };
    transport.script.answer(200, R"({"id":1,"subject":"s","status":"open"})");
    transport.script.answer(200, R"({"messages":[{"id":11,"ticket_id":1,"body":"Antwort","sender_type":"agent","is_internal":false}]})");
    // The refresh itself announces the reply, through both the signal and the handler. The
    // explicit call afterwards finds nothing new, so both counts stay at one.
    run(s.refresh(s.entries()[0]));
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0][0].replyIDs, std::vector<std::int64_t>{11});
    EXPECT_EQ(announced[0][0].ticketID, 1);
    EXPECT_EQ(announced[0][0].categoryTitle, "Bug");
    run(s.announceNewReplies());
    EXPECT_EQ(announced.size(), 1u);
    EXPECT_EQ(handled, 1);
}

TEST_F(FeedbackStoreSendingTest, AdoptAndRemoveKeepTheDraftIdSound) {
    auto& s = makeStore();
    transport.script.answer(503, "");
    s.setEmail("a@b.example");
    s.setMessage("Bild friert ein");
    run(s.send());
    const auto failedEntry = s.entries()[0];
    // The form is emptied first so that the text and address checked below can only come from the
    // adopted entry.
    s.setMessage("");
    s.setEmail("");
    // Adopting takes over the entry's id along with its contents, so sending it unchanged would
    // repeat the same key. It also clears the failed state.
    s.adopt(failedEntry);
    EXPECT_EQ(s.draftID(), failedEntry.id);
    EXPECT_EQ(s.message(), "Bild friert ein");
    EXPECT_EQ(s.email(), "a@b.example");
    EXPECT_EQ(s.sendState().kind, Kind::idle);
    // The draft still carries the removed entry's id and must get a new one, or the next send
    // would go out under the key of an attempt no longer listed.
    s.remove(failedEntry);
    EXPECT_NE(s.draftID(), failedEntry.id);
    EXPECT_TRUE(s.entries().empty());
}

TEST_F(FeedbackStoreSendingTest, ClearHistoryEmptiesErrorsAndEntries) {
    auto& s = makeStore();
    sendTicket(1, "tok1");
    // One answer is enough: the refresh fails on the ticket request and doesn't go on to the
    // messages.
    transport.script.answer(503, "");
    run(s.refresh(s.entries()[0]));
    ASSERT_FALSE(s.entryErrors().empty());
    s.clearHistory();
    EXPECT_TRUE(s.entryErrors().empty());
    EXPECT_TRUE(s.entries().empty());
    // The token store is shared with the fixture, which lets the test see that clearing the
    // history removes the ticket's token too, not just the entry.
    EXPECT_FALSE(tokens->token(1).has_value());
}

}  // namespace
}  // namespace tessora::feedback
