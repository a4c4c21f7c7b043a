#pragma once
// One message of a ticket, from the user or from support, as the service sends it and the
// history stores it (same keys). Date texts stay as sent; the derived dates parse on demand.
// Thread: any; plain value.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <QVariant>
#include <QtCore/qobjectdefs.h>

#include "base/Expected.h"
#include "base/JsonReading.h"

namespace tessora::feedback {

// QML reads it as a value: absent optionals read as null.
struct FeedbackMessage {
    Q_GADGET
    Q_PROPERTY(qint64 id READ qmlID)
    Q_PROPERTY(qint64 ticketID READ qmlTicketID)
    Q_PROPERTY(QString body READ qmlBody)
    Q_PROPERTY(QString senderType READ qmlSenderType)
    Q_PROPERTY(QVariant senderEmail READ qmlSenderEmail)
    Q_PROPERTY(bool isInternal MEMBER isInternal)
    Q_PROPERTY(QVariant createdAt READ qmlCreatedAt)
    Q_PROPERTY(QVariant scheduledAt READ qmlScheduledAt)
    Q_PROPERTY(bool isFromSupport READ isFromSupport)

public:
    enum class Sender { user, agent };

    std::int64_t id = 0;
    std::int64_t ticketID = 0;
    std::string body;
    // Stored as sent, also when it names no known sender.
    std::string senderType = "user";
    std::optional<std::string> senderEmail{};
    bool isInternal = false;
    std::optional<std::string> createdAt{};
    std::optional<std::string> scheduledAt{};

    bool operator==(const FeedbackMessage&) const = default;

    Sender sender() const { return isFromSupport() ? Sender::agent : Sender::user; }
    bool isFromSupport() const { return senderType == "agent"; }
    bool isScheduled() const { return scheduledAt && !scheduledAt->empty(); }
    std::optional<double> createdDate() const;

    qint64 qmlID() const { return id; }
    qint64 qmlTicketID() const { return ticketID; }
    QString qmlBody() const;
    QString qmlSenderType() const;
    QVariant qmlSenderEmail() const;
    QVariant qmlCreatedAt() const;
    QVariant qmlScheduledAt() const;

    // "sender_type" and "is_internal" always, the optional texts only when present.
    nlohmann::ordered_json toJson() const;
    static base::Expected<FeedbackMessage, base::JsonReadError> fromJson(const nlohmann::json& json);
};

// "messages" of a message list: every element must read; "total" may be absent, null or an
// integer, and fails the list otherwise.
base::Expected<std::vector<FeedbackMessage>, base::JsonReadError> readFeedbackMessageList(
    const nlohmann::json& json);

}  // namespace tessora::feedback
