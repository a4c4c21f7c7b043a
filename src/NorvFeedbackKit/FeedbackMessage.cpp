/*
 * Converts ticket messages between JSON and the value type, and hands their texts to QML. Reading
 * is strict about kinds but lenient about absence: id, ticket id and body must be there, while the
 * rest keep their defaults when missing. A list is read element by element through the same
 * reader, and the first failure ends it without a partial result.
 */
#include "NorvFeedbackKit/FeedbackMessage.h"

#include <nlohmann/json.hpp>

#include "NorvFeedbackKit/FeedbackDateParser.h"
#include "NorvFeedbackKit/FeedbackJson.h"
#include "NorvFeedbackKit/FeedbackQmlValues.h"

namespace tessora::feedback {

using base::JsonReadError;
using base::unexpected;

std::optional<double> FeedbackMessage::createdDate() const {
    return createdAt ? FeedbackDateParser::parse(*createdAt) : std::nullopt;
}

QString FeedbackMessage::qmlBody() const { return qmlText(body); }
QString FeedbackMessage::qmlSenderType() const { return qmlText(senderType); }
QVariant FeedbackMessage::qmlSenderEmail() const { return qmlOptional(senderEmail); }
QVariant FeedbackMessage::qmlCreatedAt() const { return qmlOptional(createdAt); }
QVariant FeedbackMessage::qmlScheduledAt() const { return qmlOptional(scheduledAt); }

nlohmann::ordered_json FeedbackMessage::toJson() const {
    nlohmann::ordered_json json{{"id", id}, {"ticket_id", ticketID}, {"body", body},
                                {"sender_type", senderType}};
    if (senderEmail) json["sender_email"] = *senderEmail;
    // An ordered object keeps insertion order, so the place of this line fixes where the key
    // appears in the output.
    json["is_internal"] = isInternal;
    if (createdAt) json["created_at"] = *createdAt;
    if (scheduledAt) json["scheduled_at"] = *scheduledAt;
    return json;
}

base::Expected<FeedbackMessage, JsonReadError> FeedbackMessage::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return unexpected(JsonReadError::wrongKind);
    FeedbackMessage message;
    const auto id = base::getInt(json, "id");
    const auto ticketID = base::getInt(json, "ticket_id");
    auto body = base::getString(json, "body");
    // All three are read before the checks, so the order here decides the reported error: with
    // both id and body missing, it is the id's.
    if (!id) return unexpected(id.error());
    if (!ticketID) return unexpected(ticketID.error());
    if (!body) return unexpected(body.error());
    message.id = *id;
    message.ticketID = *ticketID;
    message.body = std::move(*body);
    // Read through an optional so that an absent or null sender type leaves the default "user" in
    // place.
    std::optional<std::string> senderType;
    if (!readOptional(json, "sender_type", senderType) ||
        !readOptional(json, "sender_email", message.senderEmail) ||
        !readOptional(json, "created_at", message.createdAt) ||
        !readOptional(json, "scheduled_at", message.scheduledAt)) {
        return unexpected(JsonReadError::wrongKind);
    }
    if (senderType) message.senderType = std::move(*senderType);
    const auto internal = base::getBool(json, "is_internal");
    if (internal) {
        message.isInternal = *internal;
    } else if (internal.error() != JsonReadError::missing) {
        // Only absence is forgiven, leaving the default false; another read error fails the
        // message.
        return unexpected(JsonReadError::wrongKind);
    }
    return message;
}

base::Expected<std::vector<FeedbackMessage>, JsonReadError> readFeedbackMessageList(
    const nlohmann::json& json) {
    if (!json.is_object()) return unexpected(JsonReadError::wrongKind);
    std::optional<std::int64_t> total;
    // The value is not used, only its kind checked: a text total gives wrongKind even when
    // "messages" is missing.
    if (!readOptional(json, "total", total)) return unexpected(JsonReadError::wrongKind);
    const auto list = json.find("messages");
    if (list == json.end() || list->is_null()) return unexpected(JsonReadError::missing);
    if (!list->is_array()) return unexpected(JsonReadError::wrongKind);
    std::vector<FeedbackMessage> messages;
    messages.reserve(list->size());
    for (const nlohmann::json& element : *list) {
        auto message = FeedbackMessage::fromJson(element);
        if (!message) return unexpected(message.error());
        messages.push_back(std::move(*message));
    }
    return messages;
}

}  // namespace tessora::feedback
