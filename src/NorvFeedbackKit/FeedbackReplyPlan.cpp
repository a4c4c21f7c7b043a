/*
 * Decides from a snapshot whether and when to ask for replies. Each entry is first judged
 * pollable, then given a follow-up state and an interval; the shortest interval, the service's
 * hint and the state's hold-off dates give the next date. skipReason() applies those results to
 * one trigger, and scheduledCheckDate() turns them into a timer date. Nothing here changes the
 * state, so the caller must record checks, failures and skips itself.
 */
#include "NorvFeedbackKit/FeedbackReplyPlan.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessora::feedback {
namespace {

constexpr double oneDay = 86400;
constexpr double oneWeek = 604800;
constexpr double firstBackoff = 900;
constexpr double longestBackoff = 21600;

bool isDelivered(const FeedbackHistoryEntry& entry) {
    return entry.delivery == FeedbackHistoryEntry::Delivery::sent && entry.ticketID.has_value();
}

bool isClosed(const FeedbackHistoryEntry& entry) { return entry.status == "closed"; }

void takeEarlier(std::optional<double>& earliest, double candidate) {
    if (!earliest || candidate < *earliest) earliest = candidate;
}

void pushTo(double& date, const std::optional<double>& later) {
    if (later && *later > date) date = *later;
}

}  // namespace

bool FeedbackReplyPlan::closedLongAgo(const FeedbackHistoryEntry& entry) const {
    // The limit is strict: a closed ticket whose last activity was exactly 2592000 s ago is still
    // followed.
    return isClosed(entry) && m_now - entry.lastActivityAt() > closedTicketFollowUp;
}

bool FeedbackReplyPlan::isPollable(const FeedbackHistoryEntry& entry) const {
    if (!isDelivered(entry)) return false;
    if (entry.isUnreachable) {
        // An unreachable entry gets one try per rest period, whatever its ticket status, and at
        // once if it was never refreshed.
        return !entry.lastRefreshedAt || m_now - *entry.lastRefreshedAt >= unreachableRest;
    }
    return !closedLongAgo(entry);
}

std::optional<FollowUp> FeedbackReplyPlan::followUp(const FeedbackHistoryEntry& entry) const {
    if (!isPollable(entry)) return std::nullopt;
    if (isClosed(entry)) return FollowUp::closed;
    return entry.isAwaitingSupport() ? FollowUp::waiting : FollowUp::answered;
}

std::optional<FollowUp> FeedbackReplyPlan::hottestFollowUp() const {
    std::optional<FollowUp> hottest;
    for (const auto& entry : m_entries) {
        if (entry.isUnreachable) continue;
        const auto state = followUp(entry);
        // Relies on the order of FollowUp's values, where the greater one is the more urgent.
        if (state && (!hottest || *state > *hottest)) hottest = state;
    }
    return hottest;
}

std::optional<double> FeedbackReplyPlan::pollInterval(const FeedbackHistoryEntry& entry) const {
    if (!isPollable(entry)) return std::nullopt;
    if (entry.isUnreachable) return m_interval;
    const auto state = followUp(entry);
    // A closed ticket is pollable but asks for no interval, so alone it never sets a timer date;
    // it can still be covered by a check that runs for another reason.
    if (state == FollowUp::closed) return std::nullopt;
    if (state == FollowUp::answered) return m_interval;
    // The configured interval is a ceiling. With 7200 s, a message two hours old gives 1800 s and
    // one three days old 3600 s; with 900 s both give 900 s.
    const double age = m_now - entry.latestUserMessageAt();
    if (age < oneDay) return std::min(m_interval, waitingCheckIntervalFirstDay);
    if (age < oneWeek) return std::min(m_interval, waitingCheckIntervalFirstWeek);
    return m_interval;
}

std::optional<double> FeedbackReplyPlan::pollInterval() const {
    std::optional<double> smallest;
    for (const auto& entry : m_entries) {
        if (const auto interval = pollInterval(entry)) takeEarlier(smallest, *interval);
    }
    return smallest;
}

double FeedbackReplyPlan::intervalInForce() const {
    if (m_state.serverPollAfter) return *m_state.serverPollAfter;
    return pollInterval().value_or(0);
}

double FeedbackReplyPlan::pollBaseDate() const {
    double base = m_state.lastReplyCheckAt.value_or(m_state.createdAt);
    for (const auto& entry : m_entries) {
        // A newer user message restarts the wait. With a last check at 1000, a message at 1500 and
        // an interval of 1800 s, the next check is due at 3300 and not 2800.
        if (isPollable(entry)) base = std::max(base, entry.latestUserMessageAt());
    }
    return base;
}

std::optional<double> FeedbackReplyPlan::nextReplyCheckAt() const {
    std::optional<double> next;
    if (const auto interval = pollInterval()) {
        // The service's hint replaces our own interval, also when it is shorter.
        takeEarlier(next, pollBaseDate() + m_state.serverPollAfter.value_or(*interval));
    }
    for (const auto& entry : m_entries) {
        // A resting entry is not pollable and yields no interval, so its wake-up date has to be
        // added here or no timer would be set for it.
        if (entry.isUnreachable && isDelivered(entry) && entry.lastRefreshedAt) {
            takeEarlier(next, *entry.lastRefreshedAt + unreachableRest);
        }
    }
    if (!next) return std::nullopt;
    double date = *next;
    // Backoff and rate limit only move the date later, and they apply after the minimum so that no
    // early candidate slips past them.
    pushTo(date, m_state.replyCheckBackoffUntil);
    pushTo(date, m_state.replyCheckRateLimitedUntil);
    return date;
}

std::optional<double> FeedbackReplyPlan::serverThrottleUntil() const {
    const auto interval = pollInterval();
    if (!m_state.serverPollAfter || !m_state.lastReplyCheckAt || !interval) return std::nullopt;
    // Only a hint longer than our own interval holds checks back. With a last check at 1000, a
    // hint of 3600 s and an interval of 1800 s, the hold lasts until 4600.
    if (*m_state.serverPollAfter <= *interval) return std::nullopt;
    return *m_state.lastReplyCheckAt + *m_state.serverPollAfter;
}

std::optional<std::string_view> FeedbackReplyPlan::skipReason(ReplyCheckTrigger trigger) const {
    const auto& state = m_state;
    // The order matters: the rate limit binds manual checks as well, while backoff stops only the
    // automatic triggers.
    if (state.replyCheckRateLimitedUntil && m_now < *state.replyCheckRateLimitedUntil) {
        return "rate-limited";
    }
    if (isAutomatic(trigger) && state.replyCheckBackoffUntil &&
        m_now < *state.replyCheckBackoffUntil) {
        return "backoff";
    }
    if (trigger == ReplyCheckTrigger::launch && state.lastReplyCheckAt) return "launch-done";
    // Before the first check the elapsed time is infinite, so none of the pauses below can block
    // it.
    const double since = state.lastReplyCheckAt ? m_now - *state.lastReplyCheckAt
                                                : std::numeric_limits<double>::infinity();
    const auto serverThrottled = [&] {
        const auto until = serverThrottleUntil();
        return until && m_now < *until;
    };
    switch (trigger) {
    case ReplyCheckTrigger::launch:
    case ReplyCheckTrigger::manual: return std::nullopt;
    case ReplyCheckTrigger::activation:
    case ReplyCheckTrigger::menuOpened:
        // With no reachable pollable entry the optional is empty, which also differs from waiting
        // and is skipped here.
        if (hottestFollowUp() != FollowUp::waiting) return "not-waiting";
        if (since < glanceCheckInterval) return "throttled";
        if (serverThrottled()) return "server-throttle";
        return std::nullopt;
    case ReplyCheckTrigger::timer: {
        const auto next = nextReplyCheckAt();
        if (!next) return "no-schedule";
        // A timer may fire slightly early: 0.8 s before the date passes, 1.5 s before does not.
        if (*next - m_now > dueSlack) return "not-due";
        return std::nullopt;
    }
    case ReplyCheckTrigger::connectivity: {
        const auto hot = hottestFollowUp();
        if (!hot || *hot == FollowUp::closed) return "nothing-open";
        const double pause =
            *hot == FollowUp::waiting ? glanceCheckInterval : answeredConnectivityPause;
        if (since < pause) return "throttled";
        if (serverThrottled()) return "server-throttle";
        return std::nullopt;
    }
    case ReplyCheckTrigger::viewAppeared:
        if (since < viewAppearedPause) return "throttled";
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<double> FeedbackReplyPlan::scheduledCheckDate() const {
    const auto next = nextReplyCheckAt();
    if (!next) return std::nullopt;
    // An overdue date becomes now. After a timer skipped at 5000 the next comes no earlier than
    // 5300, which keeps a blocked check from firing over and over.
    double date = std::max(*next, m_now);
    if (m_state.skippedTimerAt) date = std::max(date, *m_state.skippedTimerAt + timerAfterSkip);
    pushTo(date, m_state.wakeGraceUntil);
    return date;
}

bool FeedbackReplyPlan::needsChecks() const {
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const auto& entry) {
        // Unlike hasPollableEntry(), this also counts unreachable tickets still in their rest
        // period.
        return isDelivered(entry) && (entry.isUnreachable || !closedLongAgo(entry));
    });
}

bool FeedbackReplyPlan::hasPollableEntry() const {
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const auto& entry) { return isPollable(entry); });
}

double FeedbackReplyPlan::backoffDelay(std::int64_t failures) {
    // The two early returns also keep the exponent between 0 and 4, so the narrowing to int is
    // harmless for huge counts.
    if (failures < 1) return 0;
    // 900 × 2^4 = 14400 is the last step below the cap.
    if (failures > 5) return longestBackoff;
    return std::min(longestBackoff, firstBackoff * std::ldexp(1.0, int(failures - 1)));
}

std::optional<double> FeedbackReplyPlan::acceptedPollHint(std::optional<double> hint) {
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!hint || !(*hint >= pollHintMinimum && *hint <= pollHintMaximum)) return std::nullopt;
    return hint;
}

bool FeedbackReplyPlan::holdsTimerBack(std::string_view reason) {
    // These three reasons mean nothing was due or there was nothing to ask; any other, such as
    // "backoff", means a due check was blocked.
    return reason != "not-due" && reason != "no-schedule" && reason != "no-candidates";
}

}  // namespace tessora::feedback
