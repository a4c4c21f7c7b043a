// FeedbackStore: when to look for replies — the plan's values at the store's clock, switching
// automatic checks on and off, the scheduler's life, wakes and the network's return.

#include <cstdlib>

#include <QPointer>

#include "NorvFeedbackKit/FeedbackHistory.h"
#include "NorvFeedbackKit/FeedbackReplyScheduler.h"
#include "NorvFeedbackKit/FeedbackStore.h"
#include "base/Log.h"

namespace tessora::feedback {
namespace {

// Works out from the history, the reply state and the clock when to look for replies, and owns the
// scheduler that triggers the checks. The getters ask for a plan on each call, so their values
// follow the clock. m_replyChecksEnabled is the main switch: while it is on, updateReplyScheduling
// creates or drops the scheduler as the tickets require, and rearmScheduler hands it the newest
// date.
constexpr base::Log replyLog{"software.ombrelon.feedback", "replies"};

// tessora_tests() sets it for every test; the automatic checks stay off there unless a test
// asks for them.
bool isTestHost() { return std::getenv("TESSORA_TEST_HOST") != nullptr; }

}  // namespace

bool FeedbackStore::isPollable(const FeedbackHistoryEntry& entry) const {
    return plan().isPollable(entry);
}

std::optional<FeedbackStore::FollowUp> FeedbackStore::followUp(const FeedbackHistoryEntry& entry) const {
    return plan().followUp(entry);
}

std::optional<FeedbackStore::FollowUp> FeedbackStore::hottestFollowUp() const {
    return plan().hottestFollowUp();
}

std::optional<double> FeedbackStore::nextReplyCheckAt() const { return plan().nextReplyCheckAt(); }

std::optional<double> FeedbackStore::pollInterval() const { return plan().pollInterval(); }

std::optional<double> FeedbackStore::scheduledCheckDate() const {
    return plan().scheduledCheckDate();
}

std::vector<FeedbackHistoryEntry> FeedbackStore::unreadEntries() const {
    std::vector<FeedbackHistoryEntry> unread;
    for (const auto& entry : m_history->entries()) {
        if (entry.hasUnread()) unread.push_back(entry);
    }
    return unread;
}

// One plan supplies both values, so date and tolerance belong to the same moment. A check that
// ends after the scheduler was dropped simply arms nothing.
void FeedbackStore::rearmScheduler() {
    if (!m_scheduler) return;
    const auto current = plan();
    m_scheduler->scheduleNextCheck(current.scheduledCheckDate(), current.tolerance());
}

// The time is noted before checkForReplies rearms the scheduler, so the next date can take the
// skip into account. Skips by other triggers leave it alone.
void FeedbackStore::logReplySkip(ReplyCheckTrigger trigger, std::string_view why) {
    if (trigger == ReplyCheckTrigger::timer && FeedbackReplyPlan::holdsTimerBack(why)) {
        m_replyState.skippedTimerAt = now();
    }
    replyLog.debug("replies.skip trigger=%{public}s why=%{public}s", rawValue(trigger), why);
}

void FeedbackStore::handleWake() {
    m_replyState.wakeGraceUntil = now() + FeedbackReplyPlan::wakeGrace;
    rearmScheduler();
}

void FeedbackStore::startCheckingForReplies() {
    if (m_replyChecksEnabled || !m_configuration.checksForReplies) return;
    if (isTestHost() && !allowsReplySchedulerInTests) return;
    m_replyChecksEnabled = true;
    updateReplyScheduling(true);
}

// The switch goes off first, so a later updateReplyScheduling does not build a new scheduler.
void FeedbackStore::stopCheckingForReplies() {
    m_replyChecksEnabled = false;
    if (!m_scheduler) return;
    m_scheduler->stop();
    m_scheduler.reset();
}

// The launch flag counts just when a scheduler is created; with one in place the call merely
// rearms it. Once dropped for lack of tickets to check, a scheduler can be built again by a later
// call.
void FeedbackStore::updateReplyScheduling(bool launch) {
    if (!m_replyChecksEnabled) return;
    if (!plan().needsChecks()) {
        if (m_scheduler) m_scheduler->stop();
        m_scheduler.reset();
        return;
    }
    if (!m_scheduler) {
        const QPointer<FeedbackStore> self(this);
        // The callbacks may be run after the store is gone, so they test the QPointer, and an
        // empty task stands in for the check.
        auto check = [self](ReplyCheckTrigger trigger, base::CancelToken token) -> QCoro::Task<> {
            if (!self) return []() -> QCoro::Task<> { co_return; }();
            return self->checkForReplies(trigger, std::move(token));
        };
        auto wake = [self] {
            if (self) self->handleWake();
        };
        m_scheduler = std::make_unique<FeedbackReplyScheduler>(
            replySchedulerLaunchDelay, std::move(check), std::move(wake), m_clock, m_timers,
            m_appEvents);
        m_scheduler->start(launch);
    }
    rearmScheduler();
}

// A wait caused by being offline has lost its reason once the network is back. One from a service
// error stays, as does a rate limit.
void FeedbackStore::networkReturned() {
    if (m_replyState.backoffIsFromOffline) {
        m_replyState.replyCheckBackoffUntil.reset();
        m_replyState.consecutiveReplyCheckFailures = 0;
        m_replyState.backoffIsFromOffline = false;
    }
    if (m_scheduler) m_scheduler->connectivityRestored();
}

}  // namespace tessora::feedback
