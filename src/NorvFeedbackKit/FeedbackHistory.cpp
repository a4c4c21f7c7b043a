/*
 * Keeps the list of sent and failed feedback and the unsent draft in memory and mirrors both to
 * one file, while ticket tokens live in a separate token store. A change is made in memory,
 * announced by a signal and then written, so listeners see the new state before it is on disk.
 * Entries are found by their own id or by ticket id; pointers from find() are used only until the
 * signal goes out. Reply ids tie the ticket updates, the seen and notified marks and the pending
 * read receipts together, and pruneReplyState keeps them consistent. After a partial load
 * m_keepAside holds back writes and deletes until the old file has been copied.
 */
#include "NorvFeedbackKit/FeedbackHistory.h"

#include <algorithm>
#include <cmath>

#include "NorvFeedbackKit/FeedbackContext.h"
#include "NorvFeedbackKit/FeedbackError.h"
#include "NorvFeedbackKit/FeedbackHistoryFile.h"
#include "NorvFeedbackKit/FeedbackKeychain.h"
#include "NorvFeedbackKit/FeedbackMessage.h"
#include "NorvFeedbackKit/FeedbackReceipt.h"
#include "NorvFeedbackKit/FeedbackSubmission.h"
#include "NorvFeedbackKit/FeedbackTicketUpdate.h"
#include "base/Files.h"
#include "base/HostClock.h"
#include "base/KeptCopy.h"
#include "base/Log.h"

namespace tessora::feedback {
namespace {

namespace fs = std::filesystem;

constexpr base::Log log{"software.ombrelon.feedback", "history"};

std::string orDash(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string("-");
}

// In memory to the millisecond; the file keeps whole seconds.
double toMilliseconds(double seconds) {
    // Cuts off rather than rounds: 12.3456 becomes 12.345, so the result does not run ahead of the
    // clock by a rounding step.
    return std::floor(seconds * 1000.0) / 1000.0;
}

// True when nothing is stored yet or the candidate is strictly later. Equal times give false, so a
// repeated date causes no change.
bool isEarlier(const std::optional<double>& stored, double candidate) {
    return !stored || *stored < candidate;
}

// Drops from the front and keeps the order: 23 items with a limit of 20 lose the first three. A
// list within the limit comes back as it was.
template <class T>
std::vector<T> lastAtMost(std::vector<T> items, std::size_t limit) {
    if (items.size() > limit) items.erase(items.begin(), items.end() - std::ptrdiff_t(limit));
    return items;
}

}  // namespace

FeedbackHistory::FeedbackHistory(std::string productID, const base::Clock& clock,
                                 std::optional<fs::path> fileURL,
                                 std::shared_ptr<FeedbackTokenStoring> tokens, QObject* parent)
    : QObject(parent), m_productID(std::move(productID)), m_clock(clock) {
    // From here on m_productID must be used, because the parameter was moved from in the
    // initializer list.
    m_fileURL = fileURL ? std::move(fileURL)
                        : FeedbackHistoryFile::defaultPath(
                              m_productID, FeedbackBundleValues::ofApplication().identifier);
    m_tokens = tokens ? std::move(tokens) : std::make_shared<FeedbackKeychain>(m_productID);
    // Without a path the history works in memory alone; writeFile then logs an error and
    // deleteFile does nothing.
    if (!m_fileURL) return;
    FeedbackHistoryFile::Loaded loaded = FeedbackHistoryFile::read(*m_fileURL);
    m_entries = std::move(loaded.state.entries);
    m_draft = std::move(loaded.state.draft);
    // Set when the file could not be read or some of its content was skipped. The state in memory
    // is then poorer than the file, and the first write would destroy the difference.
    m_keepAside = loaded.unreadable || loaded.skipped > 0;
}

FeedbackHistory::~FeedbackHistory() = default;

double FeedbackHistory::now() const {
    return toMilliseconds(m_clock.wallTime());
}

// Points into m_entries, so the result is invalid once an entry is inserted or erased. Callers
// change the entry through it and must not touch it after publishEntries, since a connected slot
// may change the list. Null when the id is unknown.
FeedbackHistoryEntry* FeedbackHistory::find(const base::Uuid& id) {
    const auto found =
        std::find_if(m_entries.begin(), m_entries.end(),
                     [&](const FeedbackHistoryEntry& entry) { return entry.id == id; });
    return found == m_entries.end() ? nullptr : &*found;
}

QVariant FeedbackHistory::draftValue() const {
    // A variant holding nullptr reaches QML as null; a default-built QVariant would arrive as
    // undefined.
    return m_draft ? QVariant::fromValue(*m_draft) : QVariant::fromValue(nullptr);
}

void FeedbackHistory::saveDraft(std::optional<FeedbackDraft> draft) {
    // Done before the comparison, so a blank form with no draft stored equals the current state
    // and causes neither a signal nor a write.
    if (draft && draft->isEmpty()) draft.reset();
    if (draft == m_draft) return;
    m_draft = std::move(draft);
    Q_EMIT draftChanged(m_draft);
    // Dropping the draft may leave nothing to store, so this goes through persist, which can
    // delete the file.
    persist();
}

std::optional<FeedbackHistoryEntry> FeedbackHistory::entry(const base::Uuid& id) const {
    for (const FeedbackHistoryEntry& entry : m_entries) {
        if (entry.id == id) return entry;
    }
    return std::nullopt;
}

std::optional<FeedbackHistoryEntry> FeedbackHistory::entryForTicket(std::int64_t ticketID) const {
    for (const FeedbackHistoryEntry& entry : m_entries) {
        // An entry without a ticket never matches, because an empty optional does not equal a
        // number.
        if (entry.ticketID == ticketID) return entry;
    }
    return std::nullopt;
}

std::optional<std::string> FeedbackHistory::accessToken(const FeedbackHistoryEntry& entry) const {
    if (!entry.ticketID) return std::nullopt;
    return m_tokens->token(*entry.ticketID);
}

// Compares the ids that apply() took from the ticket with the replies updateStatus() stored.
// Remote ids 4 and 5 with only reply 4 stored give true; after updateStatus() both lists hold the
// same ids and it gives false.
bool FeedbackHistory::needsReplies(std::int64_t ticketID) const {
    const auto found = entryForTicket(ticketID);
    if (!found || found->isUnreachable) return false;
    return std::any_of(
        found->remoteReplyIDs.begin(), found->remoteReplyIDs.end(), [&](std::int64_t id) {
            return std::none_of(found->replies.begin(), found->replies.end(),
                                [&](const FeedbackMessage& reply) { return reply.id == id; });
        });
}

// Builds the entry without storing it. If the draft id already belongs to a sent entry, the new
// one gets a random id, so the erase in insertEntry cannot remove the sent one.
FeedbackHistoryEntry FeedbackHistory::makeEntry(const FeedbackSubmission& submission,
                                                FeedbackHistoryEntry::Delivery delivery,
                                                std::optional<std::int64_t> failureStatus) const {
    FeedbackHistoryEntry entry;
    const auto existing = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& item) {
        return item.id == submission.draftID;
    });
    // A failed entry is replaced by its new attempt; a delivered one never is.
    entry.id =
        existing == m_entries.end() || existing->delivery == FeedbackHistoryEntry::Delivery::failed
            ? submission.draftID
            : base::Uuid::random();
    entry.sentAt = now();
    entry.category = submission.category;
    entry.body = submission.body;
    entry.email = submission.email;
    const FeedbackContext& context = submission.context;
    entry.appVersion = context.appVersion;
    entry.build = context.build;
    entry.osVersion = context.osVersion;
    entry.channel = context.channel;
    entry.platform = context.platform;
    entry.productName = context.productName;
    entry.language = context.language;
    entry.delivery = delivery;
    entry.failureStatus = failureStatus;
    return entry;
}

// Puts the entry first, which keeps the list newest first, after taking out one with the same id.
// That is how a new attempt replaces its failed predecessor.
void FeedbackHistory::insertEntry(FeedbackHistoryEntry entry) {
    std::erase_if(m_entries, [&](const FeedbackHistoryEntry& item) { return item.id == entry.id; });
    m_entries.insert(m_entries.begin(), std::move(entry));
    if (m_entries.size() > maxEntries) {
        // The tokens must go before the resize, as the ticket ids are lost with the entries. With
        // 50 entries and one more inserted, the one at index 50 is dropped.
        for (auto it = m_entries.begin() + std::ptrdiff_t(maxEntries); it != m_entries.end();
             ++it) {
            if (it->ticketID) (void)m_tokens->deleteToken(*it->ticketID);
        }
        m_entries.resize(maxEntries);
    }
    publishEntries();
    // An entry was just inserted, so the file always has content and the delete branch of persist
    // is not needed.
    writeFile();
}

// Does nothing unless the receipt has both a ticket id and a non-empty token. A failed save is
// only logged: the entry stays in the history, but accessToken() cannot rely on finding a token
// for it.
void FeedbackHistory::storeToken(const FeedbackReceipt& receipt) {
    if (!receipt.ticketID || !receipt.accessToken || receipt.accessToken->empty()) return;
    if (const auto saved = m_tokens->saveToken(*receipt.accessToken, *receipt.ticketID); !saved) {
        log.error("Ticket-Schluessel nicht speicherbar: %{public}s", describe(saved.error()));
    }
}

FeedbackHistoryEntry FeedbackHistory::recordSent(const FeedbackSubmission& submission,
                                                 const FeedbackReceipt& receipt) {
    FeedbackHistoryEntry entry =
        makeEntry(submission, FeedbackHistoryEntry::Delivery::sent, std::nullopt);
    entry.ticketID = receipt.ticketID;
    if (receipt.ticketID) entry.status = "open";
    // The feedback itself counts as the user's first message, so later dates from the ticket
    // replace it only when they are newer.
    entry.lastUserMessageAt = entry.sentAt;
    insertEntry(entry);
    storeToken(receipt);
    log.info("Feedback gesendet (%{public}s, Ticket %{public}s)", entry.category,
             orDash(entry.ticketID));
    return entry;
}

FeedbackHistoryEntry FeedbackHistory::recordFailed(const FeedbackSubmission& submission,
                                                   std::optional<std::int64_t> status) {
    FeedbackHistoryEntry entry =
        makeEntry(submission, FeedbackHistoryEntry::Delivery::failed, status);
    insertEntry(entry);
    log.info(
        "Feedback nicht zugestellt (%{public}s, Status %{public}s) - im Verlauf zur Wiedervorlage",
        entry.category, orDash(status));
    return entry;
}

// Errors without a status, such as offline, are recorded with none; a rate limit is recorded as
// 429.
FeedbackHistoryEntry FeedbackHistory::recordFailed(const FeedbackSubmission& submission,
                                                   const FeedbackError& error) {
    const auto status = error.httpStatus();
    return recordFailed(submission, status ? std::optional<std::int64_t>(*status) : std::nullopt);
}

// Turns a failed entry into a sent one in place: it keeps its id and its position in the list,
// though sentAt moves to now. The old failure status is cleared, and the ticket status is "open"
// only if the receipt names a ticket.
void FeedbackHistory::markSent(const base::Uuid& id, const FeedbackReceipt& receipt) {
    FeedbackHistoryEntry* entry = find(id);
    if (!entry) return;
    entry->delivery = FeedbackHistoryEntry::Delivery::sent;
    entry->sentAt = now();
    entry->lastUserMessageAt = entry->sentAt;
    entry->ticketID = receipt.ticketID;
    entry->failureStatus.reset();
    entry->status = receipt.ticketID ? std::optional<std::string>("open") : std::nullopt;
    publishEntries();
    writeFile();
    storeToken(receipt);
    log.info("Wiedervorlage erfolgreich (Ticket %{public}s)", orDash(receipt.ticketID));
}

// Replaces the stored replies with those from a full fetch and derives the dates and remote ids
// from them. Nothing is merged, so a reply absent from the messages disappears here.
void FeedbackHistory::updateStatus(const base::Uuid& id, const std::string& status,
                                   const std::vector<FeedbackMessage>& messages) {
    FeedbackHistoryEntry* entry = find(id);
    if (!entry) return;
    entry->status = status;
    std::vector<FeedbackMessage> replies;
    std::optional<double> userTime;
    for (const FeedbackMessage& message : messages) {
        // Internal notes and support messages still scheduled are left out of both branches, so
        // they neither show as replies nor affect a date.
        if (message.isFromSupport() && !message.isInternal && !message.isScheduled()) {
            replies.push_back(message);
        } else if (!message.isFromSupport() && !message.isInternal) {
            if (const auto created = message.createdDate();
                created && isEarlier(userTime, *created)) {
                userTime = created;
            }
        }
    }
    // Keeps the tail of the list in the order it was fetched; nothing is sorted here.
    entry->replies = lastAtMost(std::move(replies), maxRepliesPerEntry);
    // The user's time only moves forward. With 100 stored, messages dated 90 and 120 make it 120,
    // while a single message dated 90 leaves it at 100.
    if (userTime && isEarlier(entry->lastUserMessageAt, *userTime)) {
        entry->lastUserMessageAt = *userTime;
    }
    std::optional<double> supportTime;
    for (const FeedbackMessage& reply : entry->replies) {
        if (const auto created = reply.createdDate(); created && isEarlier(supportTime, *created)) {
            supportTime = created;
        }
    }
    // Unlike the user's time, this takes the newest date among the kept replies even if it is
    // older than the stored one. Without any dated reply the old value stays.
    if (supportTime) entry->lastAgentMessageAt = *supportTime;
    entry->remoteReplyIDs.clear();
    for (const FeedbackMessage& reply : entry->replies) entry->remoteReplyIDs.push_back(reply.id);
    entry->isUnreachable = false;
    entry->lastRefreshedAt = now();
    // Has to follow the new replies and remote ids, since it measures the marks against the ids
    // the entry knows now.
    pruneReplyState(*entry);
    publishEntries();
    writeFile();
}

// Merges a ticket summary, which brings reply ids but no reply texts. New ids land in
// remoteReplyIDs, and needsReplies() then reports that the messages have to be fetched.
void FeedbackHistory::apply(const FeedbackTicketUpdate& update) {
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                    [&](const auto& item) { return item.ticketID == update.id; });
    if (found == m_entries.end()) return;
    if (update.isUnreachable()) {
        // An unreachable ticket keeps its status, replies and dates; only the flag and the refresh
        // time change.
        found->isUnreachable = true;
        found->lastRefreshedAt = now();
        publishEntries();
        writeFile();
        return;
    }
    // Works on a copy so the result can be compared with the stored entry. Fields missing from the
    // update keep their old values.
    FeedbackHistoryEntry changed = *found;
    changed.isUnreachable = false;
    if (update.status) changed.status = update.status;
    if (const auto date = update.updatedDate()) changed.ticketUpdatedAt = *date;
    if (const auto date = update.lastAgentMessageDate()) changed.lastAgentMessageAt = *date;
    if (const auto date = update.lastUserMessageDate();
        date && isEarlier(changed.lastUserMessageAt, *date)) {
        changed.lastUserMessageAt = *date;
    }
    changed.remoteReplyIDs = lastAtMost(update.agentMessageIDs, maxRepliesPerEntry);
    pruneReplyState(changed);
    if (changed == *found) return;
    // Set after the comparison, because a new refresh time alone would make each update look like
    // a change and cause a signal and a write.
    changed.lastRefreshedAt = now();
    *found = std::move(changed);
    publishEntries();
    writeFile();
}

void FeedbackHistory::updateStatus(std::int64_t ticketID, const std::string& status) {
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                    [&](const auto& item) { return item.ticketID == ticketID; });
    if (found == m_entries.end()) return;
    found->status = status;
    found->lastRefreshedAt = now();
    publishEntries();
    writeFile();
}

// Call it after changing an entry's replies or remote ids. Otherwise marks and receipts for
// replies that are gone would stay in the entry.
void FeedbackHistory::pruneReplyState(FeedbackHistoryEntry& entry) {
    const std::set<std::int64_t> known = entry.knownReplyIDs();
    std::erase_if(entry.seenReplyIDs, [&](std::int64_t id) { return !known.contains(id); });
    std::erase_if(entry.notifiedReplyIDs, [&](std::int64_t id) { return !known.contains(id); });
    std::erase_if(entry.pendingReadReceipts, [&](const FeedbackReadReceipt& receipt) {
        return !known.contains(receipt.messageID);
    });
}

// Returns only the ids that are newly seen. For the ids 7, 7 and 9, with both known and 9 already
// seen, the result is just 7. If nothing is new, there is no signal and no write.
std::vector<std::int64_t> FeedbackHistory::markSeen(const base::Uuid& id,
                                                    const std::vector<std::int64_t>& replyIDs,
                                                    double at, bool queueReceipts) {
    FeedbackHistoryEntry* entry = find(id);
    if (!entry) return {};
    const std::set<std::int64_t> known = entry->knownReplyIDs();
    std::vector<std::int64_t> collected;
    for (const std::int64_t replyID : replyIDs) {
        if (known.contains(replyID) && !entry->seenReplyIDs.contains(replyID) &&
            std::find(collected.begin(), collected.end(), replyID) == collected.end()) {
            collected.push_back(replyID);
        }
    }
    if (collected.empty()) return {};
    for (const std::int64_t replyID : collected) {
        entry->seenReplyIDs.insert(replyID);
        // A reply that was read needs no notification any more, so seen implies notified.
        entry->notifiedReplyIDs.insert(replyID);
        const bool pending = std::any_of(
            entry->pendingReadReceipts.begin(), entry->pendingReadReceipts.end(),
            [&](const FeedbackReadReceipt& receipt) { return receipt.messageID == replyID; });
        // At most one receipt waits per reply, even if one was already queued.
        if (queueReceipts && !pending) {
            entry->pendingReadReceipts.push_back({replyID, at});
        }
    }
    publishEntries();
    writeFile();
    return collected;
}

std::size_t FeedbackHistory::markAllSeen(double at, bool queueReceipts) {
    // The list as it was at the start: markSeen changes entries in place only.
    std::vector<std::pair<base::Uuid, std::vector<std::int64_t>>> unread;
    for (const FeedbackHistoryEntry& entry : m_entries) {
        const auto ids = entry.unreadReplyIDs();
        if (!ids.empty())
            unread.emplace_back(entry.id, std::vector<std::int64_t>(ids.begin(), ids.end()));
    }
    std::size_t count = 0;
    // Each entry with unread replies brings its own signal and file write. The count is of replies
    // newly marked, not of entries.
    for (const auto& [id, ids] : unread) count += markSeen(id, ids, at, queueReceipts).size();
    return count;
}

void FeedbackHistory::markNotified(const base::Uuid& id,
                                   const std::vector<std::int64_t>& replyIDs) {
    FeedbackHistoryEntry* entry = find(id);
    if (!entry) return;
    const std::size_t before = entry->notifiedReplyIDs.size();
    entry->notifiedReplyIDs.insert(replyIDs.begin(), replyIDs.end());
    // Inserting into a set ignores duplicates, so an unchanged size means that all the ids were
    // there already.
    if (entry->notifiedReplyIDs.size() == before) return;
    publishEntries();
    writeFile();
}

void FeedbackHistory::noteUserMessage(const base::Uuid& id, double at) {
    FeedbackHistoryEntry* entry = find(id);
    // The null check must come first. An equal or older time is ignored, so a late report cannot
    // move the date back.
    if (!entry || !isEarlier(entry->lastUserMessageAt, at)) return;
    entry->lastUserMessageAt = at;
    publishEntries();
    writeFile();
}

void FeedbackHistory::removeReadReceipts(const base::Uuid& id,
                                         const std::set<std::int64_t>& messageIDs) {
    FeedbackHistoryEntry* entry = find(id);
    if (!entry) return;
    const auto removed = std::erase_if(
        entry->pendingReadReceipts,
        [&](const FeedbackReadReceipt& receipt) { return messageIDs.contains(receipt.messageID); });
    if (removed == 0) return;
    publishEntries();
    writeFile();
}

void FeedbackHistory::dropAllReadReceipts() {
    bool any = false;
    for (FeedbackHistoryEntry& entry : m_entries) {
        // Looks before clearing; afterwards it could no longer be told whether anything was
        // dropped.
        any = any || !entry.pendingReadReceipts.empty();
        entry.pendingReadReceipts.clear();
    }
    if (!any) return;
    publishEntries();
    writeFile();
}

void FeedbackHistory::remove(const base::Uuid& id) {
    // A copy, because the ticket id is still needed for the token after the entry has been erased.
    const auto taken = entry(id);
    if (!taken) return;
    std::erase_if(m_entries, [&](const FeedbackHistoryEntry& item) { return item.id == id; });
    if (taken->ticketID) (void)m_tokens->deleteToken(*taken->ticketID);
    publishEntries();
    persist();
    log.info("Feedback-Eintrag aus Verlauf entfernt");
}

// The draft survives: if there is one, persist rewrites the file with it, otherwise the file is
// deleted. Tokens are deleted even when the list was already empty.
void FeedbackHistory::clear() {
    const bool hadEntries = !m_entries.empty();
    m_entries.clear();
    (void)m_tokens->deleteAll();
    if (hadEntries) publishEntries();
    persist();
    log.info("Feedback-Verlauf geloescht");
}

void FeedbackHistory::publishEntries() {
    Q_EMIT entriesChanged(m_entries);
}

void FeedbackHistory::persist() {
    if (m_entries.empty() && !m_draft) {
        deleteFile();
    } else {
        writeFile();
    }
}

void FeedbackHistory::writeFile() {
    if (!m_fileURL) {
        log.error("Feedback-Verlauf nicht speicherbar: %{public}s", std::string("kein Ablageort"));
        return;
    }
    // If the damaged file could not be copied, the change stays in memory and the file is left
    // alone until a later change succeeds.
    if (!keepDamagedFileAside()) return;
    (void)FeedbackHistoryFile::write(*m_fileURL, {m_entries, m_draft});
}

void FeedbackHistory::deleteFile() {
    if (!m_fileURL) return;
    if (!keepDamagedFileAside()) return;
    (void)FeedbackHistoryFile::remove(*m_fileURL);
}

// Gives true when the file may be replaced or deleted. The flag is cleared once a copy exists or
// there is no regular file to copy, so the work is done once per load; on a failure it stays set.
bool FeedbackHistory::keepDamagedFileAside() {
    if (!m_keepAside) return true;
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(*m_fileURL, error))) {
        m_keepAside = false;
        return true;
    }
    // Copies the raw bytes rather than the parsed state, so the parts that could not be read are
    // kept too.
    const auto bytes = base::readFile(*m_fileURL);
    if (!bytes) {
        log.error("Feedback-Verlauf nicht beiseitegelegt: %{public}s",
                  base::describe(bytes.error()));
        return false;
    }
    const auto kept = base::keepCopyAside(m_fileURL->parent_path(), "feedback-history-unlesbar-",
                                          *bytes, base::copyStamp(m_clock.wallTime()));
    if (!kept) {
        // Replacing the file now would lose what it still holds; the next change tries again.
        log.error("Feedback-Verlauf nicht beiseitegelegt: %{public}s", kept.error().reason);
        return false;
    }
    m_keepAside = false;
    log.notice("Feedback-Verlauf beiseitegelegt: %{public}s", kept->string());
    return true;
}

}  // namespace tessora::feedback
