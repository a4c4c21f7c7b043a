// FeedbackStore: marking replies seen, the delayed and serialised read-receipt flush, the
// user's reply to a ticket and the focus requests.

#include <cmath>
#include <map>

#include <QPointer>

#include "NorvFeedbackKit/FeedbackClient.h"
#include "NorvFeedbackKit/FeedbackHistory.h"
#include "NorvFeedbackKit/FeedbackStore.h"
#include "base/UnicodeText.h"
#include "base/Awaitables.h"

namespace tessora::feedback {
namespace {

// Records which replies the user has read, reports that to the service in grouped requests, and
// sends the user's own answers. Marking replies seen queues receipts in the history and starts a
// delayed flush; a reply check flushes without the delay through sendPendingReadReceipts. Both
// ways meet in runFlush, which lets one flush run at a time by means of m_flushRunning and
// m_flushAgain. A receipt leaves the queue once the service has accepted it or refused it for
// good, so an interrupted flush can be repeated.
std::optional<int> invalidStatus(const FeedbackFailure& failure) {
    if (failure.cancelled || failure.error.kind != FeedbackError::Kind::invalid) return std::nullopt;
    return failure.error.status;
}

}  // namespace

bool FeedbackStore::isReplyCandidate(const FeedbackHistoryEntry& entry) const {
    return isPollable(entry) && canRefresh(entry);
}

void FeedbackStore::markRepliesSeen(const base::Uuid& entryID,
                                    const std::vector<std::int64_t>& replyIDs) {
    const auto marked = m_history->markSeen(entryID, replyIDs, now(), m_sendsReadReceipts);
    if (!marked.empty()) scheduleReadReceiptFlush();
}

void FeedbackStore::markAllRepliesSeen() {
    if (m_history->markAllSeen(now(), m_sendsReadReceipts) > 0) scheduleReadReceiptFlush();
}

// Each call restarts the wait, so replies read shortly after one another can go out in one flush.
// The old token may already be in use by a running flush; cancelling can end that one early, and
// its undelivered receipts stay queued for the next.
void FeedbackStore::scheduleReadReceiptFlush() {
    if (!m_sendsReadReceipts) return;
    if (m_receiptFlush) m_receiptFlush->cancel();
    base::CancelToken token;
    m_receiptFlush = token;
    flushReadReceiptsLater(readReceiptFlushDelay, token);
}

QCoro::Task<> FeedbackStore::flushReadReceiptsLater(double seconds, base::CancelToken token) {
    const QPointer<FeedbackStore> self(this);
    co_await base::delay(m_timers, std::max(seconds, 0.0), token);
    if (token.isCancelled() || !self) co_return;
    co_await runFlush(token);
}

QCoro::Task<> FeedbackStore::sendPendingReadReceipts() { return runFlush(base::CancelToken()); }

// A call that finds a flush running leaves a mark and returns at once, before its receipts are
// sent. Three such calls during the first flush lead to one more pass, not three. That pass gets a
// fresh token, so the first caller's cancel does not stop it.
QCoro::Task<> FeedbackStore::runFlush(base::CancelToken cancel) {
    // Two flushes from their own snapshots could send one receipt twice.
    if (m_flushRunning) {
        m_flushAgain = true;
        co_return;
    }
    m_flushRunning = true;
    const QPointer<FeedbackStore> self(this);
    co_await flushReadReceipts(cancel);
    if (!self) co_return;
    while (m_flushAgain) {
        m_flushAgain = false;
        co_await flushReadReceipts(base::CancelToken());
        if (!self) co_return;
    }
    m_flushRunning = false;
}

QCoro::Task<> FeedbackStore::flushReadReceipts(base::CancelToken cancel) {
    if (!m_sendsReadReceipts || !m_isOnline) co_return;
    const QPointer<FeedbackStore> self(this);
    // Works on a copy, because the history can change during the awaits and removeReadReceipts
    // changes it from inside the loop.
    const std::vector<FeedbackHistoryEntry> snapshot = m_history->entries();
    for (const auto& entry : snapshot) {
        if (entry.pendingReadReceipts.empty() || !entry.ticketID ||
            entry.delivery == FeedbackHistoryEntry::Delivery::failed) {
            continue;
        }
        const std::int64_t ticketID = *entry.ticketID;
        const auto token = m_history->tokens().token(ticketID);
        if ((!m_isAuthenticated && !token) || entry.isUnreachable) continue;

        // One request per second of reading (rounded, halves away from zero), earliest first.
        std::map<long long, std::vector<FeedbackReadReceipt>> groups;
        for (const auto& receipt : entry.pendingReadReceipts) {
            // Receipts read at 9.5 and 10.2 both round to 10 and share one request, sent with the
            // earlier time, 9.5. One read at 10.5 falls into group 11.
            groups[std::llround(receipt.readAt)].push_back(receipt);
        }
        for (const auto& [second, receipts] : groups) {
            std::vector<std::int64_t> ids;
            std::set<std::int64_t> idSet;
            double readAt = receipts.front().readAt;
            for (const auto& receipt : receipts) {
                ids.push_back(receipt.messageID);
                idSet.insert(receipt.messageID);
                readAt = std::min(readAt, receipt.readAt);
            }
            auto result = co_await m_client->markRead(ticketID, token, ids, readAt, true, cancel);
            if (!self) co_return;
            if (!result && invalidStatus(result.error()) == 401 && token && m_isAuthenticated) {
                // The account token was refused; the ticket's own token may still do.
                result = co_await m_client->markRead(ticketID, token, ids, readAt, false, cancel);
                if (!self) co_return;
            }
            if (result) {
                m_history->removeReadReceipts(entry.id, idSet);
                continue;
            }
            // A cancel or an error of another kind has no status here and ends the whole flush,
            // while the break gives up this ticket alone.
            const auto status = invalidStatus(result.error());
            if (status == 401 || status == 404 || status == 405) break;  // keep; next ticket
            if (status) {
                // Refused for good: these would be refused again.
                m_history->removeReadReceipts(entry.id, idSet);
                continue;
            }
            co_return;  // transient: everything not delivered stays queued
        }
    }
}

// True means that the message was sent, even if the refresh after it fails; such a failure shows
// as the entry's error. Text that is empty after trimming is turned down without setting an error.
QCoro::Task<bool> FeedbackStore::reply(FeedbackHistoryEntry entry, std::string body) {
    const std::string text(base::trimWhiteSpace(body));
    if (!entry.ticketID || !canRefresh(entry) || text.empty()) co_return false;
    if (!m_isOnline) {
        setEntryError(entry.id, FeedbackError::offline());
        co_return false;
    }
    const QPointer<FeedbackStore> self(this);
    const auto token = m_history->tokens().token(*entry.ticketID);
    const auto sent = co_await m_client->sendMessage(*entry.ticketID, token, text);
    if (!self) co_return false;
    if (!sent) {
        setEntryError(entry.id, errorOf(sent.error()));
        co_return false;
    }
    setEntryError(entry.id, std::nullopt);
    m_history->noteUserMessage(entry.id, now());
    co_await refresh(std::move(entry));
    co_return true;
}

void FeedbackStore::requestFocus(FeedbackFocus focus) { setFocusRequest(std::move(focus)); }

// The ids are compared so that a newer request, made while an older one was being handled, is not
// cleared with it.
void FeedbackStore::consumeFocus(const FeedbackFocus& focus) {
    if (m_focusRequest && m_focusRequest->id == focus.id) setFocusRequest(std::nullopt);
}

}  // namespace tessora::feedback
