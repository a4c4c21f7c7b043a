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

#include <QVariant>
#include <QVariantList>
#include <QtCore/qobjectdefs.h>

#include "NorvFeedbackKit/FeedbackCategory.h"
#include "NorvFeedbackKit/FeedbackMessage.h"
#include "NorvFeedbackKit/FeedbackReadReceipt.h"
#include "NorvFeedbackKit/FeedbackSubmission.h"
#include "NorvFeedbackKit/FeedbackTicketStatus.h"
#include "base/Expected.h"
#include "base/JsonReading.h"
#include "base/Uuid.h"

namespace tessora::feedback {

// QML reads it as a value: dates in seconds, absent optionals as null, delivery as "sent" or
// "failed", replies and receipts as arrays of their records.
struct FeedbackHistoryEntry {
    Q_GADGET
    Q_PROPERTY(QString id READ qmlID)
    Q_PROPERTY(double sentAt MEMBER sentAt)
    Q_PROPERTY(QString category READ qmlCategory)
    Q_PROPERTY(QString body READ qmlBody)
    Q_PROPERTY(QVariant email READ qmlEmail)
    Q_PROPERTY(QString appVersion READ qmlAppVersion)
    Q_PROPERTY(QString build READ qmlBuild)
    Q_PROPERTY(QString osVersion READ qmlOSVersion)
    Q_PROPERTY(QString channel READ qmlChannel)
    Q_PROPERTY(QVariant platform READ qmlPlatform)
    Q_PROPERTY(QVariant productName READ qmlProductName)
    Q_PROPERTY(QVariant language READ qmlLanguage)
    Q_PROPERTY(QString delivery READ qmlDelivery)
    Q_PROPERTY(QVariant ticketID READ qmlTicketID)
    Q_PROPERTY(QVariant failureStatus READ qmlFailureStatus)
    Q_PROPERTY(QVariant status READ qmlStatus)
    Q_PROPERTY(QVariantList replies READ qmlReplies)
    Q_PROPERTY(QVariant lastRefreshedAt READ qmlLastRefreshedAt)
    Q_PROPERTY(QVariantList seenReplyIDs READ qmlSeenReplyIDs)
    Q_PROPERTY(QVariantList pendingReadReceipts READ qmlPendingReadReceipts)
    Q_PROPERTY(QVariantList remoteReplyIDs READ qmlRemoteReplyIDs)
    Q_PROPERTY(QVariantList notifiedReplyIDs READ qmlNotifiedReplyIDs)
    Q_PROPERTY(bool isUnreachable MEMBER isUnreachable)
    Q_PROPERTY(QVariant ticketUpdatedAt READ qmlTicketUpdatedAt)
    Q_PROPERTY(QVariant lastUserMessageAt READ qmlLastUserMessageAt)
    Q_PROPERTY(QVariant lastAgentMessageAt READ qmlLastAgentMessageAt)
    Q_PROPERTY(QString categoryTitle READ qmlCategoryTitle)
    Q_PROPERTY(QString symbol READ qmlSymbol)
    Q_PROPERTY(QVariant statusTitle READ qmlStatusTitle)
    Q_PROPERTY(bool hasUnread READ hasUnread)
    Q_PROPERTY(QVariantList unreadReplyIDs READ qmlUnreadReplyIDs)
    Q_PROPERTY(double lastActivityAt READ lastActivityAt)
    Q_PROPERTY(bool isAwaitingSupport READ isAwaitingSupport)

public:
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

    QString qmlID() const;
    QString qmlCategory() const;
    QString qmlBody() const;
    QVariant qmlEmail() const;
    QString qmlAppVersion() const;
    QString qmlBuild() const;
    QString qmlOSVersion() const;
    QString qmlChannel() const;
    QVariant qmlPlatform() const;
    QVariant qmlProductName() const;
    QVariant qmlLanguage() const;
    QString qmlDelivery() const;
    QVariant qmlTicketID() const;
    QVariant qmlFailureStatus() const;
    QVariant qmlStatus() const;
    QVariantList qmlReplies() const;
    QVariant qmlLastRefreshedAt() const;
    QVariantList qmlSeenReplyIDs() const;
    QVariantList qmlPendingReadReceipts() const;
    QVariantList qmlRemoteReplyIDs() const;
    QVariantList qmlNotifiedReplyIDs() const;
    QVariant qmlTicketUpdatedAt() const;
    QVariant qmlLastUserMessageAt() const;
    QVariant qmlLastAgentMessageAt() const;
    QString qmlCategoryTitle() const;
    QString qmlSymbol() const;
    QVariant qmlStatusTitle() const;
    QVariantList qmlUnreadReplyIDs() const;

    // Every non-optional field, optional ones only with a value; dates in whole UTC seconds.
    nlohmann::ordered_json toJson() const;
    // "id", "sentAt", "category" and "body" required; others default when absent or null and
    // fail the entry when of another kind; "delivery" only "sent" or "failed".
    static base::Expected<FeedbackHistoryEntry, base::JsonReadError> fromJson(
        const nlohmann::json& json);
};

}  // namespace tessora::feedback
