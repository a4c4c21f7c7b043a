/*
 * Runs a feedback history against a real file in a scratch folder, an in-memory token store and a
 * hand-set clock, and checks memory, file, tokens, signals and log lines after each operation.
 * Opening a second history on the same path stands for a restart: what it shows must have come
 * from the file, except the tokens, which both share through the store. To prove that an operation
 * did not write, the tests delete the file first and look whether it came back. Entries come
 * newest first, so the indices in the checks depend on the order of the recording calls.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <QVariant>
#include <nlohmann/json.hpp>

#include "NorvFeedbackKit/FeedbackError.h"
#include "NorvFeedbackKit/FeedbackHistory.h"
#include "NorvFeedbackKit/FeedbackMessage.h"
#include "NorvFeedbackKit/FeedbackReceipt.h"
#include "NorvFeedbackKit/FeedbackSubmission.h"
#include "NorvFeedbackKit/FeedbackTicketUpdate.h"
#include "NorvFeedbackKit/InMemoryFeedbackTokenStore.h"
#include "NorvKamera/app/ScratchFolder.h"
#include "base/Files.h"
#include "base/HostClock.h"
#include "base/Log.h"

namespace tessora::feedback {
namespace {

namespace fs = std::filesystem;

// A file that can't be read gives an empty string, so a missing file and an empty one look alike
// here. Tests that care about the difference check for existence themselves.
std::string contentOf(const fs::path& path) {
    const auto bytes = base::readFile(path);
    return bytes ? base::toString(*bytes) : std::string();
}

// Compares whole lines, level and category included, so a changed wording, ticket number or log
// level fails the check just as a missing line does.
bool logged(const base::LogCapture& log, const std::string& line) {
    for (const std::string& entry : log.lines()) {
        if (entry == line) return true;
    }
    return false;
}

// Without a draft ID each call stands for a new feedback. Passing the same ID twice stands for
// another attempt at the same draft, which is what the history matches failed entries by.
FeedbackSubmission submission(const std::string& body, base::Uuid draftID = base::Uuid::random()) {
    return FeedbackSubmission::make(draftID, FeedbackCategory::bug, body, "a@b.example",
                                    FeedbackContext::make("tessora", "Tessora", "2.1", "210",
                                                          "linux", "Debian 12", "direct", "de_DE"));
}

// The ticket is fixed at 1 whichever entry the message is handed to; the tests tell messages apart
// by `id`, and the body is derived from it, so id 5 reads "m5".
FeedbackMessage message(std::int64_t id, const std::string& sender, const std::string& createdAt,
                        bool internal = false,
                        std::optional<std::string> scheduledAt = std::nullopt) {
    FeedbackMessage made;
    made.id = id;
    made.ticketID = 1;
    made.body = "m" + std::to_string(id);
    made.senderType = sender;
    made.isInternal = internal;
    made.createdAt = createdAt;
    made.scheduledAt = std::move(scheduledAt);
    return made;
}

// Refuses every write, as a locked or missing Secret Service does.
class RefusingTokenStore final : public FeedbackTokenStoring {
public:
    std::optional<std::string> token(std::int64_t) const override { return std::nullopt; }
    base::Expected<void, FeedbackKeychainError> saveToken(const std::string&,
                                                          std::int64_t) override {
        // The code and text given here reappear in the expected log line as "osStatus(2, Secret
        // Service: locked)", so the two have to change together.
        return base::unexpected(FeedbackKeychainError::osStatus(2, "Secret Service: locked"));
    }
    base::Expected<void, FeedbackKeychainError> deleteToken(std::int64_t) override {
        return base::unexpected(FeedbackKeychainError::osStatus(2, "Secret Service: locked"));
    }
    // The ticket number passed on has no effect, since the refusal is the same for any ticket.
    base::Expected<void, FeedbackKeychainError> deleteAll() override { return deleteToken(0); }
};

// Fixture holding what outlives a single history: the folder, the clock, the tokens and the signal
// counters. A test can therefore drop or reopen a history and still compare against the same
// surroundings.
class FeedbackHistoryTest : public testing::Test {
protected:
    // May be called repeatedly in one test; each call loads the file as it is at that moment. All
    // histories opened this way share the token store and add to the same two counters.
    std::unique_ptr<FeedbackHistory> open() {
        auto history = std::make_unique<FeedbackHistory>("tessora", m_clock, m_path, m_tokens);
        // Connected after construction, so a signal sent while the file loads would not be
        // counted. The counters cover changes made through the calls that follow.
        QObject::connect(history.get(), &FeedbackHistory::entriesChanged,
                         [this] { ++m_entryChanges; });
        QObject::connect(history.get(), &FeedbackHistory::draftChanged,
                         [this] { ++m_draftChanges; });
        return history;
    }
    // Records a sent feedback for the ticket whose support replies are `replyIDs`.
    base::Uuid sentWithReplies(FeedbackHistory& history, std::int64_t ticket,
                               std::vector<std::int64_t> replyIDs) {
        // Ticket 2 gets the body "t2" and the token "tok_2", so the tickets of one test stay
        // distinguishable.
        const auto entry = history.recordSent(submission("t" + std::to_string(ticket)),
                                              {ticket, "tok_" + std::to_string(ticket)});
        std::vector<FeedbackMessage> messages;
        for (const std::int64_t id : replyIDs)
            messages.push_back(message(id, "agent", "2024-05-01T10:00:00Z"));
        // The replies arrive the way a refresh delivers them, which stores them and their remote
        // IDs together. The entry starts out unread and with no replies missing.
        history.updateStatus(entry.id, "open", messages);
        return entry.id;
    }
    // The file is gone; an operation that must not write leaves it gone.
    void forgetFile() { fs::remove(m_path); }

    test::ScratchFolder m_folder;
    // The "app" folder does not exist at first, so the tests also see whether the history creates
    // it. The initialiser reads `m_folder`, which has to stay declared above.
    fs::path m_path = m_folder.path() / "app" / "feedback-history.json";
    base::ManualClock m_clock;
    // Held here and not by one history, so a reopened history finds the tokens that an earlier one
    // saved.
    std::shared_ptr<InMemoryFeedbackTokenStore> m_tokens =
        std::make_shared<InMemoryFeedbackTokenStore>();
    int m_entryChanges = 0;
    int m_draftChanges = 0;
};

TEST_F(FeedbackHistoryTest, ANewHistoryWritesNothingUntilItsFirstChange) {
    auto history = open();
    EXPECT_TRUE(history->isEmpty());
    // Not even the folder may appear from merely opening a history.
    EXPECT_FALSE(fs::exists(m_path.parent_path()));
    history->recordSent(submission("Kamera/Bild friert ein"), {1, "tok_1"});
    ASSERT_TRUE(fs::exists(m_path));
    struct stat info {};
    ASSERT_EQ(::stat(m_path.c_str(), &info), 0);
    // The mask 07777 also covers the set-ID and sticky bits, so the check demands exactly read and
    // write for the owner and nothing else.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const std::string text = contentOf(m_path);
    EXPECT_EQ(text.find("tok_1"), std::string::npos) << "tokens never reach the file";

    auto reloaded = open();
    ASSERT_EQ(reloaded->entries().size(), 1u);
    EXPECT_EQ(reloaded->entries()[0].body, "Kamera/Bild friert ein");
    // The token can't have come from the file, as the check above shows; the reopened history
    // looks it up in the shared store by the entry's ticket.
    EXPECT_EQ(reloaded->accessToken(reloaded->entries()[0]), "tok_1");
}

TEST_F(FeedbackHistoryTest, RecordSentMakesAnOpenTicketAndKeepsItsToken) {
    auto history = open();
    // A quarter second is exact in a double, so the time can be compared with plain equality, and
    // a history that cut times to whole seconds would fail.
    m_clock.setWallTime(1714557600.25);
    base::LogCapture log;
    const auto entry = history->recordSent(submission("Text"), {7, "tok_7"});
    EXPECT_EQ(entry.ticketID, 7);
    EXPECT_EQ(entry.status, "open");
    EXPECT_EQ(entry.sentAt, 1714557600.25);
    EXPECT_EQ(entry.lastUserMessageAt, entry.sentAt);
    EXPECT_EQ(entry.platform, "linux");
    EXPECT_EQ(entry.language, "de_DE");
    EXPECT_EQ(m_tokens->token(7), "tok_7");
    EXPECT_EQ(history->entryForTicket(7), entry);
    // Entry and token are recorded with a single change signal, not one for each.
    EXPECT_EQ(m_entryChanges, 1);
    EXPECT_TRUE(logged(log, "info history Feedback gesendet (bug, Ticket 7)"));

    // An empty receipt carries neither ticket nor token. The feedback still counts as sent, but it
    // has no status, no token to look up, and a dash in the log where the ticket number would be.
    const auto noTicket = history->recordSent(submission("ohne"), {});
    EXPECT_EQ(noTicket.status, std::nullopt);
    EXPECT_TRUE(logged(log, "info history Feedback gesendet (bug, Ticket -)"));
    EXPECT_EQ(history->accessToken(noTicket), std::nullopt);
}

TEST_F(FeedbackHistoryTest, ANewAttemptReplacesAFailedEntryButNeverASentOne) {
    auto history = open();
    const base::Uuid draft = base::Uuid::random();
    base::LogCapture log;
    // All four attempts below use this draft ID. The rate-limit error is stored as the HTTP status
    // 429; the 60 passed with it does not show up in the entry's status.
    history->recordFailed(submission("eins", draft), FeedbackError::rateLimited(60));
    EXPECT_EQ(history->entries()[0].failureStatus, 429);
    EXPECT_TRUE(logged(
        log,
        "info history Feedback nicht zugestellt (bug, Status 429) - im Verlauf zur Wiedervorlage"));
    // Being offline has no HTTP status, so the 429 of the first attempt must be gone as well: the
    // new attempt replaces the entry as a whole, not just its body.
    history->recordFailed(submission("zwei", draft), FeedbackError::offline());
    ASSERT_EQ(history->entries().size(), 1u);
    EXPECT_EQ(history->entries()[0].body, "zwei");
    EXPECT_EQ(history->entries()[0].failureStatus, std::nullopt);

    // The successful attempt takes over the failed entry and keeps the draft's ID.
    const auto sent = history->recordSent(submission("drei", draft), {3, "tok_3"});
    EXPECT_EQ(sent.id, draft);
    // The ID now belongs to a sent entry, which must not be overwritten. The new feedback gets an
    // ID of its own, giving two entries where the three attempts before had shared one.
    const auto again = history->recordSent(submission("vier", draft), {4, "tok_4"});
    EXPECT_NE(again.id, draft);
    EXPECT_EQ(history->entries().size(), 2u);
}

TEST_F(FeedbackHistoryTest, MarkSentTurnsAFailedEntrySentInPlace) {
    auto history = open();
    // The explicit optional picks the overload that takes a bare HTTP status instead of a
    // FeedbackError.
    const auto failed = history->recordFailed(submission("alt"), std::optional<std::int64_t>(503));
    history->recordSent(submission("neuer"), {2, "tok_2"});
    // Moves the clock so that the time of delivery differs from the time of the failed attempt;
    // otherwise the `sentAt` check below would pass without any update.
    m_clock.advance(30);
    base::LogCapture log;
    history->markSent(failed.id, {9, "tok_9"});
    // Index 1 because the newer feedback sits in front. Delivering the older one refreshes its
    // time but does not move it to the top.
    const auto& entry = history->entries()[1];
    EXPECT_EQ(entry.id, failed.id);
    EXPECT_EQ(entry.delivery, FeedbackHistoryEntry::Delivery::sent);
    EXPECT_EQ(entry.failureStatus, std::nullopt);
    EXPECT_EQ(entry.status, "open");
    EXPECT_EQ(entry.sentAt, m_clock.wallTime());
    EXPECT_EQ(entry.lastUserMessageAt, entry.sentAt);
    EXPECT_EQ(m_tokens->token(9), "tok_9");
    EXPECT_TRUE(logged(log, "info history Wiedervorlage erfolgreich (Ticket 9)"));
}

TEST_F(FeedbackHistoryTest, TheFiftyFirstEntryPushesTheOldestOutWithItsToken) {
    auto history = open();
    // Tickets 1 to 51 are recorded in order, so the last one exceeds the limit by one and ticket 1
    // drops out. Ticket 2 is then the oldest, and 50 tokens remain because the dropped entry's
    // token goes with it.
    for (std::int64_t ticket = 1; ticket <= 51; ++ticket) {
        history->recordSent(submission("t"), {ticket, "tok"});
    }
    EXPECT_EQ(history->entries().size(), FeedbackHistory::maxEntries);
    EXPECT_EQ(history->entries().back().ticketID, 2);
    EXPECT_EQ(m_tokens->token(1), std::nullopt);
    EXPECT_EQ(m_tokens->count(), 50u);
}

TEST_F(FeedbackHistoryTest, AFailedTokenSaveIsLoggedAndTheEntryStays) {
    auto refusing = std::make_shared<RefusingTokenStore>();
    // Built by hand because `open()` hands out the shared in-memory store, which accepts every
    // save in these tests.
    FeedbackHistory history("tessora", m_clock, m_path, refusing);
    base::LogCapture log;
    history.recordSent(submission("x"), {5, "tok_5"});
    EXPECT_EQ(history.entries().size(), 1u);
    EXPECT_TRUE(logged(
        log,
        "error history Ticket-Schluessel nicht speicherbar: osStatus(2, Secret Service: locked)"));
    // This store refuses deletions too. The entry has to disappear all the same, or a locked store
    // would leave the user with entries that can't be removed.
    history.remove(history.entries()[0].id);
    EXPECT_TRUE(history.isEmpty()) << "a failed deletion is ignored";
}

TEST_F(FeedbackHistoryTest, UpdateStatusKeepsPublicSupportRepliesAndTheirTimes) {
    auto history = open();
    const auto entry = history->recordSent(submission("x"), {1, "tok"});
    // Each message tests one rule: 3 is internal and 4 is scheduled, so neither counts as a reply
    // although both were created after 5. That leaves 2 and 5. Message 7 has the latest user time
    // but is internal, so 6 supplies the last user message.
    std::vector<FeedbackMessage> messages{
        message(1, "user", "2024-05-01T09:00:00Z"),
        message(2, "agent", "2024-05-01T10:00:00Z"),
        message(3, "agent", "2024-05-01T11:00:00Z", /*internal=*/true),
        message(4, "agent", "2024-05-01T12:00:00Z", false, "2024-06-01T00:00:00Z"),
        message(5, "agent", "2024-05-01T10:30:00Z"),
        message(6, "user", "2030-01-01T00:00:00Z", false, "2030-01-01T00:00:00Z"),
        message(7, "user", "2031-01-01T00:00:00Z", /*internal=*/true),
    };
    history->updateStatus(entry.id, "pending", messages);
    const auto stored = *history->entry(entry.id);
    ASSERT_EQ(stored.replies.size(), 2u);
    EXPECT_EQ(stored.replies[0].id, 2);
    EXPECT_EQ(stored.replies[1].id, 5);
    EXPECT_EQ(stored.remoteReplyIDs, (std::vector<std::int64_t>{2, 5}));
    EXPECT_EQ(stored.status, "pending");
    // 1714559400 is 10:30 UTC on 1 May 2024, the time of message 5. Taking 11:00 or 12:00 would
    // mean that the internal or the scheduled message had slipped in.
    EXPECT_EQ(stored.lastAgentMessageAt, 1714559400) << "the latest reply, not the last one";
    EXPECT_EQ(stored.lastUserMessageAt, 1893456000) << "a scheduled user message counts";
    EXPECT_EQ(stored.lastRefreshedAt, m_clock.wallTime());
    // The remote IDs {2, 5} match the stored replies, so there is nothing left to fetch.
    EXPECT_FALSE(history->needsReplies(1));

    std::vector<FeedbackMessage> many;
    // Of 25 replies the oldest five are dropped: the first one kept has ID 6, so 6 to 25 remain,
    // which makes 20.
    for (std::int64_t id = 1; id <= 25; ++id)
        many.push_back(message(id, "agent", "2024-05-01T10:00:00Z"));
    history->updateStatus(entry.id, "open", many);
    EXPECT_EQ(history->entry(entry.id)->replies.size(), FeedbackHistory::maxRepliesPerEntry);
    EXPECT_EQ(history->entry(entry.id)->replies.front().id, 6);
}

TEST_F(FeedbackHistoryTest, PruningKeepsOnlyTheKnownReplies) {
    FeedbackHistoryEntry entry;
    // Known is whatever is stored as a reply or listed as a remote ID, here 1 and 2. Reply 3 is in
    // neither list, so it leaves the seen set, the notified set and the receipts.
    entry.replies = {message(1, "agent", "2024-05-01T10:00:00Z")};
    entry.remoteReplyIDs = {2};
    entry.seenReplyIDs = {1, 2, 3};
    entry.notifiedReplyIDs = {3, 2};
    entry.pendingReadReceipts = {{3, 10}, {2, 11}, {1, 12}};
    FeedbackHistory::pruneReplyState(entry);
    EXPECT_EQ(entry.seenReplyIDs, (std::set<std::int64_t>{1, 2}));
    EXPECT_EQ(entry.notifiedReplyIDs, (std::set<std::int64_t>{2}));
    // Pruning keeps the order of the remaining receipts, so 2 still comes before 1.
    EXPECT_EQ(entry.pendingReadReceipts, (std::vector<FeedbackReadReceipt>{{2, 11}, {1, 12}}));

    // With no replies and no remote IDs nothing is known, so all three collections end up empty.
    FeedbackHistoryEntry bare;
    bare.seenReplyIDs = {1};
    bare.notifiedReplyIDs = {1};
    bare.pendingReadReceipts = {{1, 1}};
    FeedbackHistory::pruneReplyState(bare);
    EXPECT_TRUE(bare.seenReplyIDs.empty() && bare.notifiedReplyIDs.empty() &&
                bare.pendingReadReceipts.empty());
}

TEST_F(FeedbackHistoryTest, ApplyingAnUpdateWritesOnlyWhatChanged) {
    auto history = open();
    const auto id = sentWithReplies(*history, 1, {10});
    FeedbackTicketUpdate update;
    update.id = 1;
    update.status = "pending";
    // Reply 11 is announced here but its text is not stored yet, which is what makes
    // `needsReplies` true below.
    update.agentMessageIDs = {10, 11};
    update.updatedAt = "2024-05-02T08:00:00Z";
    // Not a date on purpose: the other fields of the same update must still be applied.
    update.lastUserMessageAt = "kein Datum";
    m_clock.advance(60);
    history->apply(update);
    auto stored = *history->entry(id);
    EXPECT_EQ(stored.status, "pending");
    EXPECT_EQ(stored.remoteReplyIDs, (std::vector<std::int64_t>{10, 11}));
    EXPECT_EQ(stored.ticketUpdatedAt, 1714636800);
    EXPECT_EQ(stored.lastRefreshedAt, m_clock.wallTime());
    EXPECT_TRUE(history->needsReplies(1));

    // With the file gone, a second identical update shows whether anything is written. The clock
    // has moved by 60 seconds, but a newer refresh time alone does not count as a change, so
    // `lastRefreshedAt` keeps its old value too.
    forgetFile();
    const int changes = m_entryChanges;
    m_clock.advance(60);
    history->apply(update);
    EXPECT_EQ(history->entry(id)->lastRefreshedAt, stored.lastRefreshedAt);
    EXPECT_EQ(m_entryChanges, changes);
    EXPECT_FALSE(fs::exists(m_path)) << "an unchanged entry is not written";

    // An error marks the entry unreachable. Reply 11 is still missing, but `needsReplies` turns
    // false, so a ticket that can't be reached is not asked for again.
    history->apply(FeedbackTicketUpdate{.id = 1, .error = "not_found"});
    EXPECT_TRUE(history->entry(id)->isUnreachable);
    EXPECT_FALSE(history->needsReplies(1));
    EXPECT_TRUE(fs::exists(m_path));
    // No entry has ticket 99; the update must pass without disturbing the one that exists.
    history->apply(FeedbackTicketUpdate{.id = 99, .status = "closed"});
    // The cast selects the overload that finds the entry by ticket number rather than by entry ID.
    history->updateStatus(std::int64_t(1), "closed");
    EXPECT_EQ(history->entry(id)->status, "closed");
}

TEST_F(FeedbackHistoryTest, MarkingSeenQueuesOneReceiptPerNewlySeenReply) {
    auto history = open();
    const auto first = sentWithReplies(*history, 1, {10, 11});
    const auto second = sentWithReplies(*history, 2, {20});
    // 99 belongs to no known reply and the second 11 is a repeat, so one ID comes back and one
    // receipt is queued, carrying the time 500 that was passed in.
    EXPECT_EQ(history->markSeen(first, {11, 99, 11}, 500, true), (std::vector<std::int64_t>{11}));
    auto stored = *history->entry(first);
    EXPECT_EQ(stored.pendingReadReceipts, (std::vector<FeedbackReadReceipt>{{11, 500}}));
    // A reply that has been seen also counts as notified, so no notification is due for it any
    // more.
    EXPECT_TRUE(stored.notifiedReplyIDs.contains(11));

    forgetFile();
    // Reply 11 is already seen: no ID comes back, nothing is written, and the receipt keeps its
    // first time.
    EXPECT_TRUE(history->markSeen(first, {11}, 600, true).empty());
    EXPECT_FALSE(fs::exists(m_path));

    // Reply 10 of the first entry and 20 of the second were still unread, hence 2. Passing false
    // marks them seen without queueing receipts.
    EXPECT_EQ(history->markAllSeen(700, false), 2u);
    EXPECT_FALSE(history->entry(first)->hasUnread());
    EXPECT_FALSE(history->entry(second)->hasUnread());
    EXPECT_TRUE(history->entry(second)->pendingReadReceipts.empty());
    EXPECT_EQ(history->markAllSeen(800, true), 0u);
}

// These four write only when they change something.
TEST_F(FeedbackHistoryTest, BookkeepingWithoutChangeWritesNothing) {
    auto history = open();
    const auto id = sentWithReplies(*history, 1, {10, 11});
    // Marking both replies seen also marks them notified and queues a receipt for each, which sets
    // up the "known ids" and "none pending" cases below.
    history->markSeen(id, {10, 11}, 500, true);
    history->noteUserMessage(id, 2'000'000'000);
    // Removed once before the loop: no case may bring the file back, so it has to be missing after
    // each of them.
    forgetFile();

    struct Case {
        const char* name;
        std::function<void()> operation;
    };
    const Case cases[] = {
        {"markNotified, known ids", [&] { history->markNotified(id, {10}); }},
        {"noteUserMessage, earlier", [&] { history->noteUserMessage(id, 1'000); }},
        {"removeReadReceipts, none pending", [&] { history->removeReadReceipts(id, {42}); }},
        {"unknown entry", [&] { history->markNotified(base::Uuid::random(), {1}); }},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const int changes = m_entryChanges;
        item.operation();
        EXPECT_EQ(m_entryChanges, changes);
        EXPECT_FALSE(fs::exists(m_path));
    }
    // The counterpart to the cases above: a real change does write. Of the two receipts 10 goes
    // and 11 stays with its time.
    history->removeReadReceipts(id, {10});
    EXPECT_EQ(history->entry(id)->pendingReadReceipts,
              (std::vector<FeedbackReadReceipt>{{11, 500}}));
    EXPECT_TRUE(fs::exists(m_path));
    history->dropAllReadReceipts();
    EXPECT_TRUE(history->entry(id)->pendingReadReceipts.empty());
    forgetFile();
    // Nothing is pending after the first drop, so the second call must not recreate the file.
    history->dropAllReadReceipts();
    EXPECT_FALSE(fs::exists(m_path));
}

TEST_F(FeedbackHistoryTest, RemovingTheLastEntryDeletesTheFileUnlessADraftIsLeft) {
    auto history = open();
    const auto one = history->recordSent(submission("eins"), {1, "tok_1"});
    const auto two = history->recordSent(submission("zwei"), {2, "tok_2"});
    base::LogCapture log;
    // Tokens are removed per ticket: the one for ticket 2 has to survive the removal of ticket 1.
    history->remove(one.id);
    EXPECT_EQ(m_tokens->token(1), std::nullopt);
    EXPECT_EQ(m_tokens->token(2), "tok_2");
    EXPECT_TRUE(logged(log, "info history Feedback-Eintrag aus Verlauf entfernt"));
    history->saveDraft(FeedbackDraft{base::Uuid::random(), "bug", "Entwurf", ""});
    // No entries are left now, but the file also carries the draft. Deleting it here would lose
    // the text the user is still writing.
    history->remove(two.id);
    EXPECT_TRUE(fs::exists(m_path)) << "the draft is still stored";
    history->saveDraft(std::nullopt);
    EXPECT_FALSE(fs::exists(m_path));
    // Just the file goes; its folder stays.
    EXPECT_TRUE(fs::exists(m_path.parent_path()));
}

TEST_F(FeedbackHistoryTest, ClearDeletesEveryTokenAndKeepsTheDraft) {
    auto history = open();
    history->recordSent(submission("eins"), {1, "tok_1"});
    const FeedbackDraft draft{base::Uuid::random(), "other", "Entwurf", ""};
    history->saveDraft(draft);
    base::LogCapture log;
    history->clear();
    EXPECT_TRUE(history->isEmpty());
    EXPECT_EQ(m_tokens->count(), 0u);
    // Reads the draft through a newly opened history, which proves that it is still in the file
    // and not merely in memory.
    EXPECT_EQ(open()->draft(), draft);
    EXPECT_TRUE(logged(log, "info history Feedback-Verlauf geloescht"));
    history->saveDraft(std::nullopt);
    // Clearing a history with neither entries nor draft must not create a file to say so.
    history->clear();
    EXPECT_FALSE(fs::exists(m_path));
}

TEST_F(FeedbackHistoryTest, AnEqualOrEmptyDraftChangesNothing) {
    auto history = open();
    const FeedbackDraft draft{base::Uuid::random(), "bug", "Text", ""};
    history->saveDraft(draft);
    // Saving an equal draft sends no signal, which is why the count stays at 1.
    history->saveDraft(draft);
    EXPECT_EQ(m_draftChanges, 1);
    EXPECT_EQ(open()->draft(), draft) << "an empty e-mail reads back as stored";
    // A body of nothing but white space counts as no draft, even with an e-mail address given. It
    // replaces the stored draft with none, which is the second change.
    history->saveDraft(FeedbackDraft{base::Uuid::random(), "bug", " \n ", "a@b.example"});
    EXPECT_EQ(history->draft(), std::nullopt);
    EXPECT_EQ(m_draftChanges, 2);
    EXPECT_FALSE(fs::exists(m_path)) << "nothing left to store";
}

// A file that read only in part is kept once, byte for byte, before it is first replaced.
TEST_F(FeedbackHistoryTest, ADamagedFileIsKeptAsideBeforeItsFirstReplacement) {
    nlohmann::json good = nlohmann::json::parse(R"({"id":"7F1C0B34-8D3E-4B79-9F60-3F0B3C6C1A11",
        "sentAt":"2024-05-01T10:00:00Z","category":"bug","body":"bleibt"})");
    nlohmann::json newer = good;
    newer["id"] = "7F1C0B34-8D3E-4B79-9F60-3F0B3C6C1A12";
    // A delivery value the reader does not know makes this entry unreadable, while `good` next to
    // it still loads. The file is valid JSON, so the damage shows up per item.
    newer["delivery"] = "later";
    struct Case {
        const char* name;
        std::string content;
        std::size_t entriesAfterLoad;
    };
    // The first case loads in part: one entry of two survives, and the draft, which has no e-mail
    // field, is dropped. The second is not JSON at all and loads as an empty history.
    const Case cases[] = {
        {"an entry and the draft unreadable",
         nlohmann::json{{"version", 2},
                        {"entries", {good, newer}},
                        {"draft", {{"id", good["id"]}, {"category", "bug"}, {"body", "b"}}}}
             .dump(),
         1},
        {"not a history at all", "<html>", 0},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Also clears away the copies set aside in the previous case, which would otherwise be
        // counted here.
        fs::remove_all(m_path.parent_path());
        fs::create_directories(m_path.parent_path());
        std::ofstream(m_path) << item.content;
        {
            // The block ends this history before the file is overwritten with the damaged content
            // again.
            auto history = open();
            EXPECT_EQ(history->entries().size(), item.entriesAfterLoad);
            EXPECT_EQ(history->draft(), std::nullopt);
            EXPECT_EQ(contentOf(m_path), item.content) << "loading leaves the file";
            base::LogCapture log;
            // The first write since loading. It must put the damaged file aside before replacing
            // it, or the unreadable parts would be lost.
            history->recordSent(submission("neu"), {1, "tok_1"});
            std::vector<fs::path> copies;
            for (const auto& file : fs::directory_iterator(m_path.parent_path())) {
                if (file.path().filename().string().starts_with("feedback-history-unlesbar-")) {
                    copies.push_back(file.path());
                }
            }
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_EQ(contentOf(copies[0]), item.content);
            struct stat info {};
            ASSERT_EQ(::stat(copies[0].c_str(), &info), 0);
            // The copy holds the same private texts as the history, so it needs the same
            // owner-only mode.
            EXPECT_EQ(info.st_mode & 07777, 0600u);
            // The name contains a time stamp, so just its length is compared with a sample name.
            EXPECT_EQ(copies[0].filename().string().size(),
                      std::string("feedback-history-unlesbar-20231114-221320.json").size());
            EXPECT_TRUE(logged(
                log, "notice history Feedback-Verlauf beiseitegelegt: " + copies[0].string()));
            // What was readable plus the new entry: 2 in the first case, 1 in the second.
            EXPECT_EQ(open()->entries().size(), item.entriesAfterLoad + 1);
        }
        // The same damaged content again: its copy exists, no second one is made.
        std::ofstream(m_path) << item.content;
        open()->saveDraft(std::nullopt);
        std::size_t copies = 0;
        for (const auto& file : fs::directory_iterator(m_path.parent_path())) {
            // `starts_with` adds 0 or 1 for each file, so the sum is the number of copies.
            copies += file.path().filename().string().starts_with("feedback-history-unlesbar-");
        }
        EXPECT_EQ(copies, 1u);
    }
}

TEST_F(FeedbackHistoryTest, PublishedFieldsAreQtProperties) {
    auto history = open();
    history->recordSent(submission("x"), {1, "tok"});
    // Reads by name through Qt's meta-object system, as bindings do. A name that is not a property
    // would give an invalid QVariant.
    const QVariant entries = history->property("entries");
    ASSERT_TRUE(entries.isValid());
    EXPECT_EQ(entries.value<FeedbackHistoryEntries>(), history->entries());
    EXPECT_TRUE(history->property("draft").isValid());
}

}  // namespace
}  // namespace tessora::feedback
