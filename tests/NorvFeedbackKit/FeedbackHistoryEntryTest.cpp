/*
 * Checks the record kept for one sent feedback: how it is read from JSON and written back, and
 * what it derives from its stored fields. Reading is tested from a minimal record that the tests
 * alter one key at a time, so a result can be tied to that key. The derived answers, such as
 * unread replies, last activity or whether support has yet to answer, are tested on entries filled
 * in directly. The final test turns an entry back into a submission.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "NorvFeedbackKit/FeedbackHistoryEntry.h"
#include "base/KitStrings.h"

namespace tessora::feedback {
namespace {

// Holds id, sentAt, category and body and nothing else, so any other field of the parsed entry
// must come from a default.
constexpr const char* minimal =
    R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","sentAt":"2024-05-01T10:00:00Z",
        "category":"bug","body":"b"})";

// 2024-05-01T10:00:00Z
constexpr double may1 = 1714557600;

// Parses the minimal record anew on each call, so changes do not pile up; a key that is already
// there is replaced.
nlohmann::json with(const char* key, nlohmann::json value) {
    nlohmann::json json = nlohmann::json::parse(minimal);
    json[key] = std::move(value);
    return json;
}

// An agent's message; createdAt stays text, which lets the tests pass a date that cannot be
// parsed.
FeedbackMessage reply(std::int64_t id, std::optional<std::string> createdAt = std::nullopt) {
    return {.id = id, .ticketID = 1, .body = "r", .senderType = "agent", .createdAt = createdAt};
}

TEST(FeedbackHistoryEntryTest, AMinimalRecordTakesTheDefaults) {
    const auto entry = FeedbackHistoryEntry::fromJson(nlohmann::json::parse(minimal));
    ASSERT_TRUE(entry);
    FeedbackHistoryEntry expected;
    expected.id = *base::Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    expected.sentAt = may1;
    expected.category = "bug";
    expected.body = "b";
    EXPECT_EQ(*entry, expected);
    // The comparison above takes its defaults from the same type and would pass whatever they
    // were, so the important ones are spelled out here.
    EXPECT_EQ(entry->appVersion, "?");
    EXPECT_EQ(entry->channel, "direct");
    EXPECT_EQ(entry->delivery, FeedbackHistoryEntry::Delivery::sent);
}

TEST(FeedbackHistoryEntryTest, ReadsTolerantlyInTheListedWaysOnly) {
    struct Case {
        const char* name;
        nlohmann::json json;
        bool reads;
    };
    nlohmann::json noSentAt = nlohmann::json::parse(minimal);
    noSentAt.erase("sentAt");
    nlohmann::json noBody = nlohmann::json::parse(minimal);
    noBody.erase("body");
    // Null counts as a missing value and unknown keys are ignored, so these records still read. A
    // value of the wrong type, an unknown delivery or one broken reply or receipt makes the whole
    // record fail instead of being dropped quietly.
    const std::vector<Case> cases{
        {"null delivery", with("delivery", nullptr), true},
        {"failed", with("delivery", "failed"), true},
        {"newer delivery", with("delivery", "later"), false},
        {"null appVersion", with("appVersion", nullptr), true},
        {"wrong appVersion", with("appVersion", 3), false},
        {"unknown key", with("futureField", {1, 2}), true},
        {"no sentAt", noSentAt, false},
        {"no body", noBody, false},
        {"bad date", with("ticketUpdatedAt", "soon"), false},
        {"bad id", with("id", "nope"), false},
        {"bad reply", with("replies", nlohmann::json::parse(R"([{"id":1}])")), false},
        {"bad receipt", with("pendingReadReceipts", nlohmann::json::parse(R"([{"messageID":1}])")),
         false},
        {"ticket as text", with("ticketID", "7"), false},
        {"seen with text", with("seenReplyIDs", nlohmann::json::parse(R"([1,"2"])")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bool(FeedbackHistoryEntry::fromJson(c.json)), c.reads);
    }
    EXPECT_EQ(FeedbackHistoryEntry::fromJson(with("appVersion", nullptr))->appVersion, "?");
}

TEST(FeedbackHistoryEntryTest, OldRecordsCountTheirRepliesAsSeenAndTold) {
    // This record has replies but neither seenReplyIDs nor notifiedReplyIDs. Both sets are then
    // filled from the replies, here with 7 and 9; otherwise long-known replies would turn up as
    // unread.
    const auto entry = FeedbackHistoryEntry::fromJson(with(
        "replies", nlohmann::json::parse(R"([{"id":7,"ticket_id":1,"body":"a","sender_type":"agent"},
                                              {"id":9,"ticket_id":1,"body":"b","sender_type":"agent"}])")));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->seenReplyIDs, (std::set<std::int64_t>{7, 9}));
    EXPECT_EQ(entry->notifiedReplyIDs, (std::set<std::int64_t>{7, 9}));
    EXPECT_FALSE(entry->hasUnread());
}

TEST(FeedbackHistoryEntryTest, WritesWholeSecondsAndReadsBackEqual) {
    FeedbackHistoryEntry entry;
    entry.id = base::Uuid::random();
    // A whole second, because the written form carries no fraction and the entry could not compare
    // equal after reading.
    entry.sentAt = may1;
    entry.category = "technical";
    entry.body = "Kamera/Bild";
    entry.email = "a@b.example";
    entry.ticketID = 7;
    entry.status = "open";
    entry.replies = {reply(5, "2024-05-01T11:00:00Z")};
    entry.seenReplyIDs = {5};
    entry.pendingReadReceipts = {{5, may1 + 60}};
    entry.remoteReplyIDs = {9, 5};
    entry.ticketUpdatedAt = may1 + 3600;
    const nlohmann::json json = entry.toJson();
    EXPECT_EQ(json["sentAt"], "2024-05-01T10:00:00Z");
    EXPECT_EQ(json["id"], entry.id.text());
    // An optional field without a value is left out instead of being written as null.
    EXPECT_FALSE(json.contains("failureStatus"));
    // The empty list is written out on purpose: a record without the lists counts its replies as
    // already told, so leaving this one out could bring it back holding 5.
    EXPECT_EQ(json["notifiedReplyIDs"], nlohmann::json::array());
    EXPECT_EQ(FeedbackHistoryEntry::fromJson(json).value(), entry);

    // 0.9 seconds are cut off, so the entry comes back with may1 and not with the next second.
    FeedbackHistoryEntry fractional = entry;
    fractional.sentAt = may1 + 0.9;
    EXPECT_EQ(FeedbackHistoryEntry::fromJson(fractional.toJson())->sentAt, may1) << "truncated";
}

TEST(FeedbackHistoryEntryTest, TitlesAndSymbols) {
    const base::KitStrings english({.kitName = "NorvFeedbackKit", .locale = "en"});
    FeedbackHistoryEntry entry;
    entry.category = "feature_request";
    EXPECT_EQ(entry.symbol(), "lightbulb");
    EXPECT_EQ(entry.categoryTitle(english), "Feature request");
    // An unknown category keeps its raw text as the title and gets a general symbol, while
    // resolvedCategory() reports nothing. An unknown status below is treated alike.
    entry.category = "wish";
    EXPECT_EQ(entry.symbol(), "bubble.left");
    EXPECT_EQ(entry.resolvedCategory(), std::nullopt);
    EXPECT_EQ(entry.categoryTitle(english), "wish");
    // Without a status there is no title at all, which differs from the raw text shown for an
    // unknown one.
    EXPECT_EQ(entry.statusTitle(english), std::nullopt);
    entry.status = "waiting_user";
    EXPECT_EQ(entry.statusTitle(english), "Awaiting your reply");
    entry.status = "escalated";
    EXPECT_EQ(entry.statusTitle(english), "escalated");
    EXPECT_EQ(entry.resolvedStatus(), std::nullopt);
}

TEST(FeedbackHistoryEntryTest, UnreadRepliesInOrder) {
    FeedbackHistoryEntry entry;
    // Known IDs are the stored replies together with the remote ones, with 8 counted once: 5, 6,
    // 8, 10, 12. Taking away the seen 5 leaves 6, 8, 10, 12. The seen 99 belongs to no known reply
    // and has no effect.
    entry.replies = {reply(5), reply(6), reply(8)};
    entry.remoteReplyIDs = {8, 12, 10};
    entry.seenReplyIDs = {5, 99};
    EXPECT_EQ(entry.knownReplyIDs(), (std::set<std::int64_t>{5, 6, 8, 10, 12}));
    EXPECT_EQ(entry.unreadReplyIDs(), (std::set<std::int64_t>{6, 8, 10, 12}));
    EXPECT_EQ(entry.unreadReplyIDsInOrder(), (std::vector<std::int64_t>{6, 8, 10, 12}));
    EXPECT_EQ(entry.firstUnreadReplyID(), 6);
    entry.seenReplyIDs = {5, 6, 8, 10, 12};
    EXPECT_FALSE(entry.hasUnread());
    EXPECT_EQ(entry.firstUnreadReplyID(), std::nullopt);
}

TEST(FeedbackHistoryEntryTest, ActivityAndWaitingForSupport) {
    struct Case {
        const char* name;
        std::optional<std::string> status;
        std::optional<double> userAt;
        std::optional<double> agentAt;
        std::vector<FeedbackMessage> replies;
        bool awaiting;
    };
    // Support is awaited while the user's latest message is later than support's, or support has
    // no date. Equal times do not count as waiting, and neither does a closed ticket, even with
    // the user's message last. In "reply later" the reply of 10:01:00 is may1 + 60, after the
    // user's may1 + 10. In the last row the final reply has no readable date and the earlier one
    // is not used instead, so support counts as silent.
    const std::vector<Case> cases{
        {"no support date", std::nullopt, std::nullopt, std::nullopt, {}, true},
        {"closed, user last", "closed", may1 + 100, may1 + 50, {}, false},
        {"user later", "open", may1 + 100, may1 + 50, {}, true},
        {"same time", "open", may1 + 50, may1 + 50, {}, false},
        {"reply later", std::nullopt, may1 + 10, std::nullopt, {reply(1, "2024-05-01T10:01:00Z")}, false},
        {"unparsable last reply", std::nullopt, std::nullopt, std::nullopt,
         {reply(1, "2024-05-01T12:00:00Z"), reply(2, "garbage")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeedbackHistoryEntry entry;
        entry.sentAt = may1;
        entry.status = c.status;
        entry.lastUserMessageAt = c.userAt;
        entry.lastAgentMessageAt = c.agentAt;
        entry.replies = c.replies;
        EXPECT_EQ(entry.isAwaitingSupport(), c.awaiting);
    }
    FeedbackHistoryEntry bare;
    bare.sentAt = may1;
    EXPECT_EQ(bare.lastActivityAt(), may1);
    bare.replies = {reply(1, "2024-05-01T12:00:00Z"), reply(2, "garbage")};
    EXPECT_EQ(bare.lastActivityAt(), may1) << "earlier replies are not consulted";
    bare.ticketUpdatedAt = may1 + 5;
    EXPECT_EQ(bare.lastActivityAt(), may1 + 5);
    // A user message dated before the sending cannot win: the later of the two times is taken,
    // here sentAt.
    bare.lastUserMessageAt = may1 - 10;
    EXPECT_EQ(bare.latestUserMessageAt(), may1);
}

TEST(FeedbackHistoryEntryTest, SendingAgainKeepsTheDraftAndFillsTheContext) {
    FeedbackHistoryEntry entry;
    entry.id = base::Uuid::random();
    entry.category = "other";
    entry.body = "b";
    // The entry has no platform, product name or language of its own, so "linux" and the two
    // arguments fill the gaps. The draft ID is the entry's ID, so a repeated sending keeps its
    // identity.
    const FeedbackSubmission submission = entry.submission("tessora", "de_DE");
    EXPECT_EQ(submission.draftID, entry.id);
    EXPECT_EQ(submission.context.platform, "linux");
    EXPECT_EQ(submission.context.productName, "tessora");
    EXPECT_EQ(submission.context.language, "de_DE");
    entry.platform = "macos";
    entry.productName = "Tessora";
    entry.language = "en";
    // Now the stored values win over the arguments. Versions that were not recorded stay "?", and
    // the channel stays at its default.
    EXPECT_EQ(entry.context("tessora", "de_DE"),
              FeedbackContext::make("tessora", "Tessora", "?", "?", "macos", "?", "direct", "en"));
}

}  // namespace
}  // namespace tessora::feedback
