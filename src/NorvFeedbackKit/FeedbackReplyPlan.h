#pragma once
// When the feedback store looks for support replies: which entries are worth asking about,
// how urgently, how often, the gate that lets a check through or names why not, and the date
// of the next automatic check. Works on a snapshot of the history and the store's reply-check
// state at one instant, so the store's planning and its tests share one set of rules.
// Thread: any; plain values, no side effects. Dates are wall-clock seconds.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "NorvFeedbackKit/FeedbackHistoryEntry.h"
#include "NorvFeedbackKit/FollowUp.h"
#include "NorvFeedbackKit/ReplyCheckTrigger.h"

namespace tessora::feedback {

// What the store remembers between checks, in memory only: every launch starts afresh.
struct FeedbackReplyCheckState {
    // Start of the last check that passed the gate.
    std::optional<double> lastReplyCheckAt{};
    std::optional<double> replyCheckBackoffUntil{};
    std::optional<double> replyCheckRateLimitedUntil{};
    std::int64_t consecutiveReplyCheckFailures = 0;
    bool backoffIsFromOffline = false;
    // The service's hint of the last good check, only inside pollHintRange.
    std::optional<double> serverPollAfter{};
    std::optional<double> skippedTimerAt{};
    std::optional<double> wakeGraceUntil{};
    // Stands in for lastReplyCheckAt before the first check.
    double createdAt = 0;

    bool operator==(const FeedbackReplyCheckState&) const = default;
};

class FeedbackReplyPlan {
public:
    static constexpr double closedTicketFollowUp = 2592000;
    static constexpr double waitingCheckIntervalFirstDay = 1800;
    static constexpr double waitingCheckIntervalFirstWeek = 3600;
    static constexpr double glanceCheckInterval = 120;
    static constexpr double pollHintMinimum = 600;
    static constexpr double pollHintMaximum = 86400;
    static constexpr double unreachableRest = 86400;
    static constexpr double answeredConnectivityPause = 900;
    static constexpr double viewAppearedPause = 30;
    static constexpr double dueSlack = 1;
    static constexpr double timerAfterSkip = 300;
    static constexpr double wakeGrace = 30;
    static constexpr double toleranceShare = 0.1;
    static constexpr std::size_t fallbackRefreshLimit = 10;

    // `entries` and `state` must outlive the plan; `interval` is the configured
    // replyCheckInterval.
    FeedbackReplyPlan(const std::vector<FeedbackHistoryEntry>& entries,
                      const FeedbackReplyCheckState& state, double now, double interval)
        : m_entries(entries), m_state(state), m_now(now), m_interval(interval) {}

    bool isPollable(const FeedbackHistoryEntry& entry) const;
    std::optional<FollowUp> followUp(const FeedbackHistoryEntry& entry) const;
    // Over the reachable pollable entries.
    std::optional<FollowUp> hottestFollowUp() const;
    std::optional<double> pollInterval(const FeedbackHistoryEntry& entry) const;
    // The smallest over all entries.
    std::optional<double> pollInterval() const;
    // The service's hint, else pollInterval(), else 0.
    double intervalInForce() const;
    double tolerance() const { return toleranceShare * intervalInForce(); }
    double pollBaseDate() const;
    std::optional<double> nextReplyCheckAt() const;
    std::optional<double> serverThrottleUntil() const;
    // The first rule that holds, as logged after "why="; none lets the check through.
    std::optional<std::string_view> skipReason(ReplyCheckTrigger trigger) const;
    // Never before now, 300 s after a skipped timer check or the wake grace.
    std::optional<double> scheduledCheckDate() const;
    // Some delivered ticket is open, unreachable or closed within 30 days.
    bool needsChecks() const;
    bool hasPollableEntry() const;

    // 900 s × 2^(n−1) after the n-th failure in a row, at most 21600 s.
    static double backoffDelay(std::int64_t failures);
    // The hint when it lies in 600…86400 s, else none.
    static std::optional<double> acceptedPollHint(std::optional<double> hint);
    // Whether a timer check skipped for this reason holds the next timer back.
    static bool holdsTimerBack(std::string_view reason);

private:
    bool closedLongAgo(const FeedbackHistoryEntry& entry) const;

    const std::vector<FeedbackHistoryEntry>& m_entries;
    const FeedbackReplyCheckState& m_state;
    double m_now;
    double m_interval;
};

}  // namespace tessora::feedback
