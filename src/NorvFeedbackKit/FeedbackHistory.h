#pragma once
// The feedback history: every feedback the user sent or failed to send, newest first, with its
// ticket and replies, and the one unsent form; kept in "feedback-history.json"
// (FeedbackHistoryFile) and the tickets' tokens in a token store. The store owns one. Loads
// once at construction, then every change rewrites or deletes the file; failures only reach
// the log ("software.ombrelon.feedback" / "history"). A file that read only in part is kept
// aside once before it is first replaced. Thread: main.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QVariant>

#include "NorvFeedbackKit/FeedbackDraft.h"
#include "NorvFeedbackKit/FeedbackHistoryEntry.h"
#include "NorvFeedbackKit/FeedbackTokenStoring.h"

namespace tessora::base {
class Clock;
}

namespace tessora::feedback {

struct FeedbackError;
struct FeedbackMessage;
struct FeedbackReceipt;
struct FeedbackSubmission;
struct FeedbackTicketUpdate;

using FeedbackHistoryEntries = std::vector<FeedbackHistoryEntry>;
using OptionalFeedbackDraft = std::optional<FeedbackDraft>;

class FeedbackHistory final : public QObject {
    Q_OBJECT
    Q_PROPERTY(tessora::feedback::FeedbackHistoryEntries entries READ entries NOTIFY entriesChanged)
    // The draft as a FeedbackDraft, or null.
    Q_PROPERTY(QVariant draft READ draftValue NOTIFY draftChanged)

public:
    static constexpr std::size_t maxEntries = 50;
    static constexpr std::size_t maxRepliesPerEntry = 20;

    // `fileURL` none: FeedbackHistoryFile::defaultPath for the product id and the
    // application's desktop file name (none there too: nothing is ever written). `tokens`
    // null: a FeedbackKeychain for the product id. `now` is the clock's wallTime().
    FeedbackHistory(std::string productID, const base::Clock& clock,
                    std::optional<std::filesystem::path> fileURL = std::nullopt,
                    std::shared_ptr<FeedbackTokenStoring> tokens = nullptr,
                    QObject* parent = nullptr);
    ~FeedbackHistory() override;

    const std::string& productID() const { return m_productID; }
    const std::optional<std::filesystem::path>& fileURL() const { return m_fileURL; }
    FeedbackTokenStoring& tokens() const { return *m_tokens; }
    const std::shared_ptr<FeedbackTokenStoring>& sharedTokens() const { return m_tokens; }

    const FeedbackHistoryEntries& entries() const { return m_entries; }
    const OptionalFeedbackDraft& draft() const { return m_draft; }
    QVariant draftValue() const;

    // An empty draft counts as none; an equal one changes nothing.
    void saveDraft(std::optional<FeedbackDraft> draft);

    // Lookups.
    bool isEmpty() const { return m_entries.empty(); }
    std::optional<FeedbackHistoryEntry> entry(const base::Uuid& id) const;
    std::optional<FeedbackHistoryEntry> entryForTicket(std::int64_t ticketID) const;
    std::optional<std::string> accessToken(const FeedbackHistoryEntry& entry) const;
    // Some remote reply of the ticket's entry is not stored yet (never for an unreachable one).
    bool needsReplies(std::int64_t ticketID) const;

    // Recording sends. A new attempt under a failed entry's id replaces it; a sent entry is
    // never replaced (the new one gets a fresh id). The 51st entry pushes the oldest out.
    FeedbackHistoryEntry recordSent(const FeedbackSubmission& submission,
                                    const FeedbackReceipt& receipt);
    FeedbackHistoryEntry recordFailed(const FeedbackSubmission& submission,
                                      std::optional<std::int64_t> status);
    FeedbackHistoryEntry recordFailed(const FeedbackSubmission& submission,
                                      const FeedbackError& error);
    void markSent(const base::Uuid& id, const FeedbackReceipt& receipt);

    // Ticket data. `messages` are all the ticket's messages as fetched.
    void updateStatus(const base::Uuid& id, const std::string& status,
                      const std::vector<FeedbackMessage>& messages);
    void apply(const FeedbackTicketUpdate& update);
    void updateStatus(std::int64_t ticketID, const std::string& status);

    // Reading bookkeeping; dates are wall-clock seconds.
    std::vector<std::int64_t> markSeen(const base::Uuid& id,
                                       const std::vector<std::int64_t>& replyIDs, double at,
                                       bool queueReceipts);
    std::size_t markAllSeen(double at, bool queueReceipts);
    void markNotified(const base::Uuid& id, const std::vector<std::int64_t>& replyIDs);
    void noteUserMessage(const base::Uuid& id, double at);
    void removeReadReceipts(const base::Uuid& id, const std::set<std::int64_t>& messageIDs);
    void dropAllReadReceipts();

    // Removal; a removed entry's token goes too (clear: every token of the store).
    void remove(const base::Uuid& id);
    void clear();

    // Keeps seen, notified and pending receipts only for the entry's known reply ids.
    static void pruneReplyState(FeedbackHistoryEntry& entry);

Q_SIGNALS:
    void entriesChanged(const tessora::feedback::FeedbackHistoryEntries& entries);
    void draftChanged(const tessora::feedback::OptionalFeedbackDraft& draft);

private:
    double now() const;
    FeedbackHistoryEntry* find(const base::Uuid& id);
    FeedbackHistoryEntry makeEntry(const FeedbackSubmission& submission,
                                   FeedbackHistoryEntry::Delivery delivery,
                                   std::optional<std::int64_t> failureStatus) const;
    void insertEntry(FeedbackHistoryEntry entry);
    void storeToken(const FeedbackReceipt& receipt);
    void publishEntries();
    // Writes the state, or deletes the file when nothing is left to store.
    void persist();
    void writeFile();
    void deleteFile();
    // Before the first write or delete after a partial load: a copy of the file as it is.
    // False (logged) when no copy could be kept; the file then stays as it is.
    bool keepDamagedFileAside();

    std::string m_productID;
    const base::Clock& m_clock;
    std::optional<std::filesystem::path> m_fileURL;
    std::shared_ptr<FeedbackTokenStoring> m_tokens;
    FeedbackHistoryEntries m_entries;
    OptionalFeedbackDraft m_draft;
    bool m_keepAside = false;
};

}  // namespace tessora::feedback
