// FeedbackStore: sending the form, re-sending, the history list's operations and announcing
// new replies.

#include <QPointer>

#include "NorvFeedbackKit/FeedbackClient.h"
#include "NorvFeedbackKit/FeedbackHistory.h"
#include "NorvFeedbackKit/FeedbackStore.h"
#include "base/UnicodeText.h"

namespace tessora::feedback {
namespace {

// Carries feedback from the form to the service, keeps the history in step with the outcome and
// fetches what came back. The draft's id is also the id of its history entry, which is how send,
// retry and adopt refer to the same piece of feedback. send records a success or a repeatable
// failure, and retry submits a failed entry again. refresh fetches one ticket with its messages
// and lets announceNewReplies tell the user. Where members are used after an await, a QPointer is
// tested first.
std::optional<std::int64_t> statusOf(const FeedbackError& error) {
    const auto status = error.httpStatus();
    if (!status) return std::nullopt;
    return std::int64_t(*status);
}

}  // namespace

// m_sendInFlight covers the stretch before the state turns to sending. Each exit with the store
// alive has to reset it, or no further send would start.
QCoro::Task<> FeedbackStore::send() {
    if (isSending() || m_sendInFlight) co_return;
    m_sendInFlight = true;
    refreshAuthentication();
    const std::string body = trimmedMessage();
    const auto address = trimmedEmail();
    if (body.empty() || characterCount() > std::size_t(characterLimit) || isEmailTooLong() ||
        retryAt()) {
        m_sendInFlight = false;
        co_return;
    }
    const std::optional<std::string> email = m_isAuthenticated ? std::nullopt : address;
    const std::string category(backendValue(m_category));

    // A failed attempt may have reached the service, which keeps the first text under its key:
    // an edited text needs a key of its own, or it would come back as the first ticket.
    const auto existing = m_history->entry(m_draftID);
    const bool failedBefore =
        existing && existing->delivery == FeedbackHistoryEntry::Delivery::failed;
    // m_draftsNeverSent holds keys whose attempts were stopped offline, before any request, so an
    // edited text may keep such a key. Example: an attempt under K fails offline, the text is
    // edited, and the next send goes out under K. If that one fails with a retryable error and the
    // text is edited again, a new key is drawn.
    const bool keyUnseen = m_draftsNeverSent.contains(m_draftID);
    if (failedBefore && !keyUnseen &&
        (existing->category != category || existing->body != body || existing->email != email)) {
        setDraftID(base::Uuid::random());
    }

    const FeedbackSubmission submission{m_draftID, category, body, email, context()};
    saveDraftNow();
    if (!m_isOnline) {
        if (!failedBefore || keyUnseen) m_draftsNeverSent.insert(m_draftID);
        m_history->recordFailed(submission, std::optional<std::int64_t>());
        setSendState(SendState::failed(FeedbackError::offline()));
        m_sendInFlight = false;
        co_return;
    }
    m_draftsNeverSent.erase(m_draftID);
    setSendState(SendState::sending());
    const QPointer<FeedbackStore> self(this);
    const auto result = co_await m_client->submit(submission);
    if (!self) co_return;
    m_sendInFlight = false;
    if (result) {
        m_history->recordSent(submission, *result);
        finishSend(result->ticketID, email);
        co_return;
    }
    const FeedbackError error = errorOf(result.error());
    // An error that is neither a cancel nor retryable adds no failed entry to the history; it
    // shows in the send state alone.
    if (result.error().cancelled) {
        m_history->recordFailed(submission, std::optional<std::int64_t>());
    } else if (error.isRetryable()) {
        m_history->recordFailed(submission, statusOf(error));
    }
    setSendState(SendState::failed(error));
}

// The new key keeps the next text from going out under the one just accepted, and the stored draft
// is dropped because its text has been delivered.
void FeedbackStore::finishSend(std::optional<std::int64_t> ticketID,
                               const std::optional<std::string>& email) {
    setSendState(SendState::sent(ticketID, email.has_value() || m_isAuthenticated));
    setMessage(std::string());
    setDraftID(base::Uuid::random());
    m_history->saveDraft(std::nullopt);
}

void FeedbackStore::saveDraftNow() {
    if (m_draftSave) m_draftSave->cancel();
    m_draftSave.reset();
    m_history->saveDraft(FeedbackDraft{m_draftID, std::string(backendValue(m_category)), m_message, m_email});
}

// One retry runs at a time: while m_retryingEntryID is set, further calls return at once. It
// therefore has to be cleared on the offline path as well as after the answer.
QCoro::Task<> FeedbackStore::retry(FeedbackHistoryEntry entry) {
    if (entry.delivery != FeedbackHistoryEntry::Delivery::failed || m_retryingEntryID) co_return;
    setRetryingEntryID(entry.id);
    setEntryError(entry.id, std::nullopt);
    const FeedbackSubmission submission =
        entry.submission(m_configuration.productID, currentLanguage());
    if (!m_isOnline) {
        setEntryError(entry.id, FeedbackError::offline());
        setRetryingEntryID(std::nullopt);
        co_return;
    }
    m_draftsNeverSent.erase(entry.id);
    const QPointer<FeedbackStore> self(this);
    const auto result = co_await m_client->submit(submission);
    if (!self) co_return;
    if (result) {
        m_history->markSent(entry.id, *result);
        // The form may still hold this same feedback as its draft, so it is reset as after a
        // normal send.
        if (entry.id == m_draftID) finishSend(result->ticketID, entry.email);
    } else {
        const FeedbackError error = errorOf(result.error());
        setEntryError(entry.id, error);
        if (!result.error().cancelled && error.isRetryable()) {
            m_history->recordFailed(submission, statusOf(error));
        }
    }
    setRetryingEntryID(std::nullopt);
}

void FeedbackStore::startNewDraft() { setSendState(SendState::idle()); }

void FeedbackStore::dismissError() {
    if (m_sendState.kind == SendState::Kind::failed) setSendState(SendState::idle());
}

// A failed entry lends its id to the draft, so sending it unchanged repeats the same submission
// instead of opening another. An entry in any other state is copied under a new key.
void FeedbackStore::adopt(const FeedbackHistoryEntry& entry) {
    if (const auto category = categoryFromBackendValue(entry.category)) setCategory(*category);
    setMessage(entry.body);
    if (entry.email && !m_isAuthenticated) setEmail(*entry.email);
    setDraftID(entry.delivery == FeedbackHistoryEntry::Delivery::failed ? entry.id
                                                                        : base::Uuid::random());
    setSendState(SendState::idle());
    saveDraftNow();
}

void FeedbackStore::remove(const FeedbackHistoryEntry& entry) {
    setEntryError(entry.id, std::nullopt);
    m_history->remove(entry.id);
    if (entry.id == m_draftID) setDraftID(base::Uuid::random());
}

void FeedbackStore::clearHistory() {
    if (!m_entryErrors.empty()) {
        m_entryErrors.clear();
        Q_EMIT entryErrorsChanged();
    }
    m_history->clear();
    // The new key is set before the save, so the text in the form survives as a draft without a
    // tie to the cleared entries.
    setDraftID(base::Uuid::random());
    saveDraftNow();
}

// Ticket and messages must both arrive before the history is updated, so a refresh that fails
// half-way sets the entry's error and leaves its status alone. The id in m_refreshingEntryIDs
// turns away a second refresh of the same entry. It is erased after success and failure alike, or
// the entry could not be refreshed again.
QCoro::Task<> FeedbackStore::refresh(FeedbackHistoryEntry entry, base::CancelToken cancel) {
    if (!entry.ticketID || !canRefresh(entry)) co_return;
    if (m_refreshingEntryIDs.contains(entry.id)) co_return;
    m_refreshingEntryIDs.insert(entry.id);
    Q_EMIT refreshingEntryIDsChanged();
    const QPointer<FeedbackStore> self(this);
    const std::int64_t ticketID = *entry.ticketID;
    const auto token = m_history->tokens().token(ticketID);
    std::optional<FeedbackFailure> failure;
    const auto ticket = co_await m_client->ticket(ticketID, token, cancel);
    if (!self) co_return;
    if (!ticket) {
        failure = ticket.error();
    } else {
        const auto messages = co_await m_client->messages(ticketID, token, cancel);
        if (!self) co_return;
        if (!messages) {
            failure = messages.error();
        } else {
            m_history->updateStatus(entry.id, ticket->status, *messages);
            setEntryError(entry.id, std::nullopt);
            co_await announceNewReplies();
            if (!self) co_return;
        }
    }
    if (failure) setEntryError(entry.id, errorOf(*failure));
    m_refreshingEntryIDs.erase(entry.id);
    Q_EMIT refreshingEntryIDsChanged();
}

QCoro::Task<> FeedbackStore::refreshAll(std::size_t limit, base::CancelToken cancel) {
    if (!m_isOnline) co_return;
    std::vector<FeedbackHistoryEntry> candidates;
    for (const auto& entry : m_history->entries()) {
        // The limit counts chosen entries, not those looked at. With a limit of 10 and three
        // unsent entries in front, the tenth choice is the thirteenth entry at the earliest; a
        // limit of 0 picks none.
        if (candidates.size() >= limit) break;
        if (entry.delivery == FeedbackHistoryEntry::Delivery::sent && entry.ticketID &&
            canRefresh(entry)) {
            candidates.push_back(entry);
        }
    }
    const QPointer<FeedbackStore> self(this);
    for (auto& entry : candidates) {
        co_await refresh(std::move(entry), cancel);
        if (!self) co_return;
    }
}

QCoro::Task<> FeedbackStore::announceNewReplies() {
    std::vector<FeedbackReplyNotice> notices;
    for (const auto& entry : m_history->entries()) {
        if (!entry.ticketID) continue;
        std::vector<std::int64_t> fresh;
        for (const auto id : entry.unreadReplyIDsInOrder()) {
            if (!entry.notifiedReplyIDs.contains(id)) fresh.push_back(id);
        }
        if (!fresh.empty()) {
            notices.push_back({entry.id, *entry.ticketID, std::move(fresh), entry.categoryTitle()});
        }
    }
    if (notices.empty()) co_return;
    // Marked before the signal and the handler, so a call made during the handler's await does not
    // announce the same ids again. This waits until the loop above has finished, since it changes
    // the history being walked.
    for (const auto& notice : notices) m_history->markNotified(notice.entryID, notice.replyIDs);
    Q_EMIT newReplies(notices);
    if (replyNoticeHandler) {
        // The copy keeps the handler alive during the await, even if the member is replaced or the
        // store goes away.
        const NoticeHandler handler = replyNoticeHandler;
        co_await handler(notices);
    }
}

}  // namespace tessora::feedback
