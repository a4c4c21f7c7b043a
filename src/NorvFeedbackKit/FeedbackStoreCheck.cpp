// FeedbackStore: running one reply check — the tests before the gate, the one updates request
// for every watched ticket, fetching new replies, the service's hint, the failure rules and
// the report.

#include <set>

#include <QPointer>

#include "NorvFeedbackKit/FeedbackClient.h"
#include "NorvFeedbackKit/FeedbackHistory.h"
#include "NorvFeedbackKit/FeedbackStore.h"
#include "base/Log.h"
#include "base/Scheduler.h"

namespace tessora::feedback {
namespace {

// Asks the service what changed on the watched tickets, writes the answer into the history and
// settles how soon the next check may come. Control runs from the gate tests through the ticket
// list, the request and its answer or failure to announcements, receipts and the report. Waits,
// the poll hint and the failure count live in m_replyState, where later checks find them. The
// coroutines suspend during requests, so they hold a QPointer and test it before touching the
// store again.
constexpr base::Log replyLog{"software.ombrelon.feedback", "replies"};

bool isInvalidWith(const FeedbackFailure& failure, std::initializer_list<int> statuses) {
    if (failure.cancelled || failure.error.kind != FeedbackError::Kind::invalid) return false;
    for (const int status : statuses) {
        if (failure.error.status == status) return true;
    }
    return false;
}

}  // namespace

// The busy flag is tested and set with no suspension in between, so an overlapping trigger ends in
// the "busy" skip. Each exit after that point, while the store lives, has to clear the flag and
// rearm the scheduler, or later checks would be turned away as busy.
QCoro::Task<> FeedbackStore::checkForReplies(ReplyCheckTrigger trigger, base::CancelToken cancel) {
    using Outcome = FeedbackReplyCheckReport::Outcome;
    const double start = now();
    const auto skip = [&](std::string_view why) {
        logReplySkip(trigger, why);
        rearmScheduler();
    };
    if (!m_isOnline) co_return skip("offline");
    if (m_isCheckingForReplies) co_return skip("busy");
    if (!plan(start).hasPollableEntry()) co_return skip("no-tickets");
    if (const auto why = plan(start).skipReason(trigger)) co_return skip(*why);

    setCheckingForReplies(true);
    // Taken before the request, because the answer can change the entries and the report tells
    // which follow-up held at the start.
    const auto followUp = plan(start).hottestFollowUp();
    refreshAuthentication();
    const bool closedToo =
        trigger == ReplyCheckTrigger::launch || trigger == ReplyCheckTrigger::viewAppeared;
    std::vector<FeedbackTicketReference> references;
    std::set<std::int64_t> tokenless;
    {
        const auto atStart = plan(start);
        for (const auto& entry : m_history->entries()) {
            if (!atStart.isPollable(entry)) continue;
            if (!closedToo && entry.status == "closed") continue;
            auto token = m_history->tokens().token(*entry.ticketID);
            // A ticket can be asked about with the account or with its own token. One that relies
            // on the account alone is noted in tokenless, so that applyBatch does not believe an
            // "unreachable" answer for it.
            if (!m_isAuthenticated && !token) continue;
            if (!token) tokenless.insert(*entry.ticketID);
            references.push_back({*entry.ticketID, std::move(token)});
        }
    }
    // Set before the request and before the empty test, so a round that finds no ticket to ask
    // about still counts as a check.
    m_replyState.lastReplyCheckAt = start;
    m_replyState.skippedTimerAt.reset();
    m_replyState.wakeGraceUntil.reset();
    if (references.empty()) {
        logReplySkip(trigger, "no-candidates");
        setCheckingForReplies(false);
        rearmScheduler();
        co_return;
    }
    const auto tickets = std::int64_t(references.size());

    const QPointer<FeedbackStore> self(this);
    // Applies a good answer, one update after the other, each fetch finished before the next.
    const auto applyBatch = [this, &tokenless, &cancel](FeedbackTicketUpdateBatch batch) -> QCoro::Task<> {
        for (const auto& update : batch.tickets) {
            // Asked without its own token, the ticket may be unknown to the service only for us.
            if (update.isUnreachable() && tokenless.contains(update.id)) continue;
            m_history->apply(update);
            if (!m_history->needsReplies(update.id)) continue;
            if (const auto entry = m_history->entryForTicket(update.id)) {
                const QPointer<FeedbackStore> guard(this);
                co_await fetchReplies(*entry, cancel);
                if (!guard) co_return;
            }
        }
        // A failed message fetch does not prevent this, since fetchReplies passes no error back: a
        // good batch answer is enough to end the back-off and the rate limit.
        m_replyState.serverPollAfter = FeedbackReplyPlan::acceptedPollHint(batch.pollAfter);
        m_replyState.consecutiveReplyCheckFailures = 0;
        m_replyState.backoffIsFromOffline = false;
        m_replyState.replyCheckBackoffUntil.reset();
        m_replyState.replyCheckRateLimitedUntil.reset();
    };

    Outcome outcome = Outcome::ok();
    auto result = co_await m_client->ticketUpdateBatch(references, true, cancel);
    if (!self) co_return;
    if (!result && isInvalidWith(result.error(), {401})) {
        // The account token was refused: ask again with the tickets' own tokens alone.
        std::vector<FeedbackTicketReference> withToken;
        // Tickets without a token of their own are left out and get no update, so their entries
        // stay as they were.
        for (const auto& reference : references) {
            if (reference.accessToken) withToken.push_back(reference);
        }
        if (withToken.empty()) {
            result = FeedbackTicketUpdateBatch{};
        } else {
            result = co_await m_client->ticketUpdateBatch(std::move(withToken), false, cancel);
            if (!self) co_return;
        }
        // A second 401 falls to the back-off below, like any other failure.
    }
    bool cancelled = false;
    if (result) {
        co_await applyBatch(std::move(*result));
        if (!self) co_return;
    } else {
        const FeedbackFailure& failure = result.error();
        const FeedbackError& error = failure.error;
        auto& state = m_replyState;
        if (failure.cancelled) {
            cancelled = true;
        } else if (isInvalidWith(failure, {404, 405})) {
            // The service has no batch endpoint: ask up to ten tickets one by one.
            co_await refreshAll(FeedbackReplyPlan::fallbackRefreshLimit, cancel);
            if (!self) co_return;
            state.consecutiveReplyCheckFailures = 0;
            state.backoffIsFromOffline = false;
            state.replyCheckBackoffUntil.reset();
            outcome = Outcome::legacyFallback();
        } else if (error.kind == FeedbackError::Kind::rateLimited) {
            state.replyCheckRateLimitedUntil = error.retryAfter;
            outcome = Outcome::rateLimited();
        } else {
            // The count goes up before the delay is worked out, so the first failure asks
            // backoffDelay for 1 and the second in a row for 2. The wait runs from the start of
            // the check, not from the moment the failure came in. The offline mark lets
            // networkReturned lift this wait early.
            state.consecutiveReplyCheckFailures += 1;
            state.replyCheckBackoffUntil =
                start + FeedbackReplyPlan::backoffDelay(state.consecutiveReplyCheckFailures);
            state.backoffIsFromOffline = error.kind == FeedbackError::Kind::offline;
            outcome = Outcome::failed(error.httpStatus());
        }
    }
    // The token is tested too, because a cancel can come after a good answer was applied.
    // Announcements are skipped then, and replies not yet marked as notified are left for a later
    // announceNewReplies.
    if (cancelled || cancel.isCancelled()) {
        // A cancelled check does not count, but holds the timer back.
        m_replyState.lastReplyCheckAt.reset();
        m_replyState.skippedTimerAt = start;
        reportReplyCheck(trigger, followUp, tickets, Outcome::cancelled());
        setCheckingForReplies(false);
        rearmScheduler();
        co_return;
    }
    co_await announceNewReplies();
    if (!self) co_return;
    co_await sendPendingReadReceipts();
    if (!self) co_return;
    reportReplyCheck(trigger, followUp, tickets, outcome);
    setCheckingForReplies(false);
    rearmScheduler();
}

QCoro::Task<> FeedbackStore::fetchReplies(FeedbackHistoryEntry entry, base::CancelToken cancel) {
    if (!entry.ticketID) co_return;
    const QPointer<FeedbackStore> self(this);
    const auto token = m_history->tokens().token(*entry.ticketID);
    const auto messages = co_await m_client->messages(*entry.ticketID, token, cancel);
    if (!self || !messages) co_return;
    // Read again because the history may have changed during the await. If the passed entry says
    // "open" and the history now says "closed", "closed" is written back with the messages.
    const auto current = m_history->entry(entry.id);
    std::string status = "open";
    if (current && current->status) {
        status = *current->status;
    } else if (entry.status) {
        status = *entry.status;
    }
    m_history->updateStatus(entry.id, status, *messages);
}

// Runs once m_replyState is settled, so nextCheckAt already reflects the new hint, back-off or
// cancel. unreadCount counts entries, so one ticket with three unread replies adds 1.
void FeedbackStore::reportReplyCheck(ReplyCheckTrigger trigger, std::optional<FollowUp> followUp,
                                     std::int64_t tickets,
                                     FeedbackReplyCheckReport::Outcome outcome) {
    FeedbackReplyCheckReport report;
    report.trigger = trigger;
    report.followUp = followUp;
    report.tickets = tickets;
    report.outcome = outcome;
    report.unreadCount = std::int64_t(unreadEntries().size());
    report.nextCheckAt = nextReplyCheckAt();
    report.pollAfter = m_replyState.serverPollAfter;
    replyLog.info("%{public}s", report.logLine());
    if (onReplyCheck) onReplyCheck(report);
}

void FeedbackStore::noteUserGlance() {
    m_timers.post([self = QPointer<FeedbackStore>(this)] {
        if (self) self->checkForReplies(ReplyCheckTrigger::menuOpened);
    });
}

// The result comes from the stored waits, not from this check's own outcome. A check skipped as
// offline or busy leaves them untouched, so the answer then reflects what was stored before.
QCoro::Task<bool> FeedbackStore::performBackgroundCheck() {
    const QPointer<FeedbackStore> self(this);
    co_await checkForReplies(ReplyCheckTrigger::manual);
    if (!self) co_return false;
    co_return !m_replyState.replyCheckBackoffUntil && !m_replyState.replyCheckRateLimitedUntil;
}

}  // namespace tessora::feedback
