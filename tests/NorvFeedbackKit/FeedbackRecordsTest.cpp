/*
 * Pins down how the feedback records are read from JSON and written back, and how strict each
 * reader is. Most tests feed literal JSON text to a reader and check either the members or that
 * the read fails as a whole. A null or missing optional member takes its default, while one of the
 * wrong kind fails the record, with two exceptions: the receipt falls back to empty and the poll
 * hint is dropped. Several records are also written and read again, and must come back equal.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "NorvFeedbackKit/FeedbackMessage.h"
#include "NorvFeedbackKit/FeedbackReceipt.h"
#include "NorvFeedbackKit/FeedbackSubmission.h"
#include "NorvFeedbackKit/FeedbackTicket.h"
#include "NorvFeedbackKit/FeedbackTicketUpdate.h"

namespace tessora::feedback {
namespace {

// Throws on malformed text, so a typo in a test's literal shows up as an exception and not as a
// record that failed to read.
nlohmann::json parsed(const char* text) { return nlohmann::json::parse(text); }

TEST(FeedbackReceiptTest, ParseNeverFails) {
    struct Case {
        std::string body;
        FeedbackReceipt receipt;
    };
    // Null counts as missing and unknown members are ignored. A wrong kind empties the whole
    // receipt: with the id as the text 17, the good token beside it is dropped too.
    const std::vector<Case> cases{
        {R"({"id":17})", {17, std::nullopt}},
        {R"({"id":1,"access_token":"tok","extra":[]})", {1, "tok"}},
        {R"({"id":null,"access_token":null})", {}},
        {"{}", {}},
        {"not json", {}},
        {"", {}},
        {"[1]", {}},
        {R"({"id":"17","access_token":"tok"})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(FeedbackReceipt::parse(c.body), c.receipt);
    }
    // Missing members are left out, not written as null.
    EXPECT_EQ(FeedbackReceipt{}.toJson().dump(), "{}");
}

TEST(FeedbackMessageTest, DefaultsAndSenders) {
    const auto plain = FeedbackMessage::fromJson(parsed(R"({"id":1,"ticket_id":2,"body":"b"})"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->senderType, "user");
    EXPECT_EQ(plain->sender(), FeedbackMessage::Sender::user);
    EXPECT_FALSE(plain->isInternal);
    EXPECT_FALSE(plain->isScheduled());

    // An unknown sender type is kept as text but does not count as support. A null is_internal
    // reads as false, and an empty scheduled_at means not scheduled.
    const auto bot = FeedbackMessage::fromJson(parsed(
        R"({"id":1,"ticket_id":2,"body":"b","sender_type":"bot","is_internal":null,"scheduled_at":""})"));
    ASSERT_TRUE(bot);
    EXPECT_EQ(bot->senderType, "bot");
    EXPECT_FALSE(bot->isFromSupport());
    EXPECT_FALSE(bot->isScheduled());

    const auto agent = FeedbackMessage::fromJson(parsed(
        R"({"id":1,"ticket_id":2,"body":"b","sender_type":"agent","is_internal":true,
            "scheduled_at":"later","created_at":"2024-05-01T10:00:00Z"})"));
    ASSERT_TRUE(agent);
    EXPECT_TRUE(agent->isFromSupport());
    EXPECT_TRUE(agent->isInternal);
    EXPECT_TRUE(agent->isScheduled()) << "any non-empty text, parsed or not";
    // Seconds since 1970 in UTC.
    EXPECT_EQ(agent->createdDate(), 1714557600.0);
    // The unparsable scheduled_at has to survive the round trip as the text it was.
    EXPECT_EQ(FeedbackMessage::fromJson(agent->toJson()).value(), *agent);
}

TEST(FeedbackMessageTest, WritesSenderAndInternalAlwaysOptionalsOnlyWhenThere) {
    const FeedbackMessage message{.id = 1, .ticketID = 2, .body = "b"};
    // Compared as nlohmann::json, whose objects sort their keys, so the order of writing does not
    // matter. The two unset times must not appear at all.
    EXPECT_EQ(nlohmann::json(message.toJson()),
              parsed(R"({"id":1,"ticket_id":2,"body":"b","sender_type":"user","is_internal":false})"));
}

TEST(FeedbackMessageTest, WrongKindsFailTheMessage) {
    // Each text has one fault: a required member missing, a wrong kind, a fractional id, or an
    // array in place of an object. The text yes for is_internal fails, where null would have meant
    // false.
    for (const char* text : {R"({"ticket_id":2,"body":"b"})", R"({"id":1,"ticket_id":2})",
                             R"({"id":1,"ticket_id":"2","body":"b"})",
                             R"({"id":1,"ticket_id":2,"body":"b","is_internal":"yes"})",
                             R"({"id":1,"ticket_id":2,"body":"b","sender_type":5})",
                             R"({"id":1.5,"ticket_id":2,"body":"b"})", "[]"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(FeedbackMessage::fromJson(parsed(text)));
    }
}

TEST(FeedbackMessageListTest, TotalMustBeAnIntegerAndMessagesStayStrict) {
    const char* good = R"({"id":1,"ticket_id":2,"body":"b"})";
    struct Case {
        std::string text;
        bool reads;
    };
    // A missing or null total is fine, but the text 1 is not. One bad message fails the list even
    // with a good one before it, so a caller never gets a shortened list. The messages array
    // itself is required.
    const std::vector<Case> cases{
        {std::string(R"({"messages":[)") + good + "]}", true},
        {std::string(R"({"messages":[)") + good + R"(],"total":1})", true},
        {std::string(R"({"messages":[)") + good + R"(],"total":null})", true},
        {std::string(R"({"messages":[)") + good + R"(],"total":"1"})", false},
        {std::string(R"({"messages":[)") + good + R"(,{"id":"x"}]})", false},
        {R"({"total":1})", false},
        {R"({"messages":{}})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(bool(readFeedbackMessageList(parsed(c.text.c_str()))), c.reads);
    }
}

TEST(FeedbackTicketTest, RequiredAndOptionalMembers) {
    const auto ticket = FeedbackTicket::fromJson(parsed(
        R"({"id":7,"subject":"s","status":"waiting_user","user_email":"a@b","updated_at":"nope"})"));
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->resolvedStatus(), FeedbackTicketStatus::waitingUser);
    EXPECT_EQ(ticket->userEmail, "a@b");
    // A time that cannot be parsed does not fail the ticket; just the derived date is missing, and
    // the text itself is kept for the round trip.
    EXPECT_EQ(ticket->updatedDate(), std::nullopt);
    EXPECT_EQ(FeedbackTicket::fromJson(ticket->toJson()).value(), *ticket);
    EXPECT_FALSE(ticket->toJson().contains("priority"));

    const auto odd = FeedbackTicket::fromJson(parsed(R"({"id":7,"subject":"s","status":"Open"})"));
    ASSERT_TRUE(odd);
    // Status names are matched with their case, so Open is unknown. The ticket still reads, which
    // lets a status this code does not know pass through.
    EXPECT_EQ(odd->resolvedStatus(), std::nullopt);
    EXPECT_FALSE(FeedbackTicket::fromJson(parsed(R"({"id":7,"subject":5,"status":"open"})")));
    // An optional member may be missing but not of the wrong kind.
    EXPECT_FALSE(
        FeedbackTicket::fromJson(parsed(R"({"id":7,"subject":"s","status":"open","project":1})")));
}

TEST(FeedbackTicketUpdateTest, ReadsDefaultsAndThePollHint) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> pollAfter;
    };
    // A whole number reads even when written as 30.0. A fraction, a text or a value beyond 64 bits
    // such as 1e30 gives no hint, yet the response around it still reads.
    const std::vector<Case> cases{
        {R"({"tickets":[],"poll_after_s":30})", 30},
        {R"({"tickets":[],"poll_after_s":30.0})", 30},
        {R"({"tickets":[],"poll_after_s":30.5})", std::nullopt},
        {R"({"tickets":[],"poll_after_s":"30"})", std::nullopt},
        {R"({"tickets":[],"poll_after_s":1e30})", std::nullopt},
        {R"({"tickets":[]})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto response = FeedbackTicketUpdatesResponse::fromJson(parsed(c.text.c_str()));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->pollAfterSeconds, c.pollAfter);
    }
    const auto update = FeedbackTicketUpdate::fromJson(
        parsed(R"({"id":3,"agent_message_ids":null,"last_agent_message_at":"2024-05-01T10:00:00"})"));
    ASSERT_TRUE(update);
    EXPECT_TRUE(update->agentMessageIDs.empty());
    EXPECT_FALSE(update->isUnreachable());
    // The text names no time zone and is taken as UTC, so it gives the same seconds as the message
    // time ending in Z above.
    EXPECT_EQ(update->lastAgentMessageDate(), 1714557600.0);
    // One id of the wrong kind fails the update; it is not skipped.
    EXPECT_FALSE(FeedbackTicketUpdate::fromJson(parsed(R"({"id":3,"agent_message_ids":[1,"2"]})")));
    EXPECT_FALSE(FeedbackTicketUpdate::fromJson(parsed(R"({"id":3,"error":false})")));
}

TEST(FeedbackSubmissionTest, CodesUnderItsFieldNames) {
    const FeedbackSubmission submission = FeedbackSubmission::make(
        base::Uuid::random(), FeedbackCategory::featureRequest, "b", std::nullopt,
        FeedbackContext::make("p", std::nullopt, "1", "2", "linux", "os", "direct", "en"));
    // The category is held as its wire text, not as the enum value passed in.
    EXPECT_EQ(submission.category, "feature_request");
    const nlohmann::json json = submission.toJson();
    EXPECT_FALSE(json.contains("email"));
    // These keys keep the field's own spelling, draftID, unlike the underscored names in the
    // service's records.
    EXPECT_EQ(json["draftID"], submission.draftID.text());
    EXPECT_EQ(FeedbackSubmission::fromJson(json).value(), submission);
    // Each broken variant starts from a fresh copy of the good JSON, so it has exactly one fault.
    // The context is required.
    nlohmann::json noContext = json;
    noContext.erase("context");
    EXPECT_FALSE(FeedbackSubmission::fromJson(noContext));
    nlohmann::json badEmail = json;
    // The email may be missing, as it is above, but a number in its place fails the read.
    badEmail["email"] = 3;
    EXPECT_FALSE(FeedbackSubmission::fromJson(badEmail));
}

}  // namespace
}  // namespace tessora::feedback
