#pragma once
// One record of the feedback history: a feedback the user sent or tried to send, its ticket,
// the support replies fetched for it and the bookkeeping of seen, announced and receipted
// replies; with its stored form and the derived values rows and badges read. Only
// FeedbackHistory changes entries. Thread: any; plain value.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "NorvFeedbackKit/FeedbackCategory.h"
#include "NorvFeedbackKit/FeedbackMessage.h"
#include "NorvFeedbackKit/FeedbackReadReceipt.h"
#include "NorvFeedbackKit/FeedbackSubmission.h"
#include "NorvFeedbackKit/FeedbackTicketStatus.h"
#include "base/Expected.h"
#include "base/JsonReading.h"
#include "base/Uuid.h"

namespace tessora::feedback {

struct FeedbackHistoryEntry {
    enum class Delivery { sent, failed };

    base::Uuid id;
    // Dates are wall-clock seconds since the epoch; the file keeps whole seconds.
    double sentAt = 0;
    std::string category;
    std::string body;
    std::optional<std::string> email{};
    std::string appVersion = "?";
    std::string build = "?";
    std::string osVersion = "?";
    std::string channel = "direct";
    std::optional<std::string> platform{};
    std::optional<std::string> productName{};
    std::optional<std::string> language{};
    Delivery delivery = Delivery::sent;
    std::optional<std::int64_t> ticketID{};
    std::optional<std::int64_t> failureStatus{};
    std::optional<std::string> status{};
    // Support replies in the service's order, at most 20.
    std::vector<FeedbackMessage> replies{};
    std::optional<double> lastRefreshedAt{};
    std::set<std::int64_t> seenReplyIDs{};
    std::vector<FeedbackReadReceipt> pendingReadReceipts{};
    // The support replies the service last reported, at most 20, in its order.
    std::vector<std::int64_t> remoteReplyIDs{};
    std::set<std::int64_t> notifiedReplyIDs{};
    bool isUnreachable = false;
    std::optional<double> ticketUpdatedAt{};
    std::optional<double> lastUserMessageAt{};
    std::optional<double> lastAgentMessageAt{};

    bool operator==(const FeedbackHistoryEntry&) const = default;

    std::optional<FeedbackCategory> resolvedCategory() const;
    std::string categoryTitle(const base::KitStrings& strings = feedbackStrings()) const;
    std::string_view symbol() const;
    std::optional<FeedbackTicketStatus> resolvedStatus() const;
    std::optional<std::string> statusTitle(const base::KitStrings& strings = feedbackStrings()) const;

    std::set<std::int64_t> knownReplyIDs() const;
    std::set<std::int64_t> unreadReplyIDs() const;
    bool hasUnread() const { return !unreadReplyIDs().empty(); }
    // Stored unread replies in the service's order, then the ones still to fetch, ascending.
    std::vector<std::int64_t> unreadReplyIDsInOrder() const;
    std::optional<std::int64_t> firstUnreadReplyID() const;

    double lastActivityAt() const;
    double latestUserMessageAt() const;
    std::optional<double> latestSupportReplyAt() const;
    bool isAwaitingSupport() const;

    // For sending again: platform "linux" and `currentLanguage` where the entry has none.
    FeedbackContext context(const std::string& productID, const std::string& currentLanguage) const;
    FeedbackSubmission submission(const std::string& productID,
                                  const std::string& currentLanguage) const;

    // Every non-optional field, optional ones only with a value; dates in whole UTC seconds.
    nlohmann::ordered_json toJson() const;
    // "id", "sentAt", "category" and "body" required; others default when absent or null and
    // fail the entry when of another kind; "delivery" only "sent" or "failed".
    static base::Expected<FeedbackHistoryEntry, base::JsonReadError> fromJson(
        const nlohmann::json& json);
};

}  // namespace tessora::feedback
