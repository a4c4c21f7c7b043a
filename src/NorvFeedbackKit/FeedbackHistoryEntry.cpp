/*
 * Derives what the feedback history shows from one stored record, and turns that record into JSON
 * and back. No unread flag is stored: each query takes the known reply ids, from the fetched
 * replies and the reported ids together, and subtracts the seen ones. The qml getters convert the
 * fields and these derived values for QML. toJson and fromJson have to agree on keys, delivery
 * words and whole-second dates. fromJson gives either a complete entry or an error, and for it a
 * missing seen or notified list means something else than an empty one.
 */
#include "NorvFeedbackKit/FeedbackHistoryEntry.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "NorvFeedbackKit/FeedbackDateParser.h"
#include "NorvFeedbackKit/FeedbackJson.h"
#include "NorvFeedbackKit/FeedbackQmlValues.h"

namespace tessora::feedback {
namespace {

using base::JsonReadError;
using base::unexpected;

// The file keeps whole seconds.
std::string dateText(double seconds) { return FeedbackDateParser::formatInternetDate(seconds); }

// Rounds down, not to the nearest second: 12.9 becomes 12 and -0.5 becomes -1. Dates read from
// JSON thus match the precision of the stored form.
std::optional<double> wholeSeconds(const std::optional<double>& date) {
    if (!date) return std::nullopt;
    return std::floor(*date);
}

// A date member: absent or null gives none, a text that is no date fails like a wrong kind.
bool readDate(const nlohmann::json& object, std::string_view key, std::optional<double>& out) {
    // Reading the member as text first lets a number or list fail here, before the date parser is
    // asked.
    std::optional<std::string> text;
    if (!readOptional(object, key, text)) return false;
    out.reset();
    if (!text) return true;
    // parse gives none for a text it cannot read; the return below turns that into a failure, so a
    // broken date is not mistaken for an absent one.
    out = wholeSeconds(FeedbackDateParser::parse(*text));
    return out.has_value();
}

// Reads a list of integers into a set, so duplicates collapse. `present` tells an absent or null
// member from an empty list: [] sets it to true with an empty set, while an absent member leaves
// `out` untouched. A false result means the member has the wrong kind.
bool readSet(const nlohmann::json& object, std::string_view key, std::set<std::int64_t>& out,
             bool& present) {
    present = false;
    const auto member = object.find(key);
    if (member == object.end() || member->is_null()) return true;
    std::vector<std::int64_t> values;
    if (!readIntegers(*member, values)) return false;
    out = std::set<std::int64_t>(values.begin(), values.end());
    present = true;
    return true;
}

// For plain string fields with a default: an absent member leaves `out` as it was, so a fresh
// entry keeps its "?" or "direct".
bool readString(const nlohmann::json& object, std::string_view key, std::string& out) {
    std::optional<std::string> value;
    if (!readOptional(object, key, value)) return false;
    if (value) out = std::move(*value);
    return true;
}

}  // namespace

// None when the stored text matches no known category; categoryTitle then shows the text itself.
std::optional<FeedbackCategory> FeedbackHistoryEntry::resolvedCategory() const {
    return categoryFromBackendValue(category);
}

std::string FeedbackHistoryEntry::categoryTitle(const base::KitStrings& strings) const {
    if (const auto resolved = resolvedCategory()) return title(*resolved, strings);
    return category;
}

std::string_view FeedbackHistoryEntry::symbol() const { return symbolForBackendValue(category); }

// None both for an entry without a status and for a status text that ticketStatusFromRaw does not
// know.
std::optional<FeedbackTicketStatus> FeedbackHistoryEntry::resolvedStatus() const {
    return status ? ticketStatusFromRaw(*status) : std::nullopt;
}

// Passes on the raw text instead of resolvedStatus, so a status that does not resolve still gets
// to ticketStatusTitle.
std::optional<std::string> FeedbackHistoryEntry::statusTitle(const base::KitStrings& strings) const {
    if (!status) return std::nullopt;
    return ticketStatusTitle(*status, strings);
}

// Union of the ids the service reported and the replies held here, since either can contain ids
// the other lacks. Reported 5 and 7 with stored replies 5 and 6 give 5, 6 and 7.
std::set<std::int64_t> FeedbackHistoryEntry::knownReplyIDs() const {
    std::set<std::int64_t> known(remoteReplyIDs.begin(), remoteReplyIDs.end());
    for (const FeedbackMessage& reply : replies) known.insert(reply.id);
    return known;
}

// Known minus seen. Ids in seenReplyIDs that are no longer known have no effect, so they may stay
// there.
std::set<std::int64_t> FeedbackHistoryEntry::unreadReplyIDs() const {
    std::set<std::int64_t> unread;
    for (const std::int64_t id : knownReplyIDs()) {
        if (!seenReplyIDs.contains(id)) unread.insert(id);
    }
    return unread;
}

// Works on a shrinking copy of the unread set. With stored replies 9 and 4, reported ids 4, 9, 12
// and 11, and 4 seen, the set starts as 9, 11, 12; the loop takes out 9, and the rest follows as
// 11, 12.
std::vector<std::int64_t> FeedbackHistoryEntry::unreadReplyIDsInOrder() const {
    std::set<std::int64_t> left = unreadReplyIDs();
    std::vector<std::int64_t> ordered;
    for (const FeedbackMessage& reply : replies) {
        // erase returns 1 only the first time an unread id is met, so seen replies are passed over
        // and a repeated id is listed once.
        if (left.erase(reply.id) > 0) ordered.push_back(reply.id);
    }
    // What is left has no stored reply to give it a place; the set's own ascending order is used.
    ordered.insert(ordered.end(), left.begin(), left.end());
    return ordered;
}

// Follows the order of unreadReplyIDsInOrder, so a stored unread reply wins over one still to
// fetch, even if that one has a smaller id.
std::optional<std::int64_t> FeedbackHistoryEntry::firstUnreadReplyID() const {
    const auto ordered = unreadReplyIDsInOrder();
    if (ordered.empty()) return std::nullopt;
    return ordered.front();
}

// Starts from sentAt and only ever moves later. Sent at 100, ticket updated at 250 and last reply
// created at 180 give 250.
double FeedbackHistoryEntry::lastActivityAt() const {
    double latest = sentAt;
    if (ticketUpdatedAt) latest = std::max(latest, *ticketUpdatedAt);
    // Just the last reply is looked at, which relies on the replies being stored oldest first. A
    // reply whose creation date gives no value is ignored.
    if (!replies.empty()) {
        if (const auto created = replies.back().createdDate()) latest = std::max(latest, *created);
    }
    return latest;
}

// The feedback itself counts as the user's first message, so the result is never earlier than
// sentAt.
double FeedbackHistoryEntry::latestUserMessageAt() const {
    return lastUserMessageAt ? std::max(sentAt, *lastUserMessageAt) : sentAt;
}

// Takes the later of the service's agent time and the last stored reply, as either may be ahead of
// the other. None means that neither source has a time, which isAwaitingSupport reads as no answer
// yet.
std::optional<double> FeedbackHistoryEntry::latestSupportReplyAt() const {
    std::optional<double> latest = lastAgentMessageAt;
    if (!replies.empty()) {
        if (const auto created = replies.back().createdDate()) {
            latest = latest ? std::max(*latest, *created) : *created;
        }
    }
    return latest;
}

// A closed ticket waits for nobody, whatever its times say. An absent or unknown status does not
// equal closed, so such an entry goes on to the comparison of times.
bool FeedbackHistoryEntry::isAwaitingSupport() const {
    if (resolvedStatus() == FeedbackTicketStatus::closed) return false;
    const auto support = latestSupportReplyAt();
    if (!support) return true;
    // Strictly later: with a support reply at 250, a user message at 300 is waiting, while one at
    // 250 counts as answered. Whole-second dates make such ties possible.
    return latestUserMessageAt() > *support;
}

QString FeedbackHistoryEntry::qmlID() const { return qmlText(id.text()); }
QString FeedbackHistoryEntry::qmlCategory() const { return qmlText(category); }
QString FeedbackHistoryEntry::qmlBody() const { return qmlText(body); }
QVariant FeedbackHistoryEntry::qmlEmail() const { return qmlOptional(email); }
QString FeedbackHistoryEntry::qmlAppVersion() const { return qmlText(appVersion); }
QString FeedbackHistoryEntry::qmlBuild() const { return qmlText(build); }
QString FeedbackHistoryEntry::qmlOSVersion() const { return qmlText(osVersion); }
QString FeedbackHistoryEntry::qmlChannel() const { return qmlText(channel); }
QVariant FeedbackHistoryEntry::qmlPlatform() const { return qmlOptional(platform); }
QVariant FeedbackHistoryEntry::qmlProductName() const { return qmlOptional(productName); }
QVariant FeedbackHistoryEntry::qmlLanguage() const { return qmlOptional(language); }
// The same two words as in the stored form.
QString FeedbackHistoryEntry::qmlDelivery() const {
    return delivery == Delivery::sent ? QStringLiteral("sent") : QStringLiteral("failed");
}
QVariant FeedbackHistoryEntry::qmlTicketID() const { return qmlOptional(ticketID); }
QVariant FeedbackHistoryEntry::qmlFailureStatus() const { return qmlOptional(failureStatus); }
QVariant FeedbackHistoryEntry::qmlStatus() const { return qmlOptional(status); }
QVariantList FeedbackHistoryEntry::qmlReplies() const { return qmlRecords(replies); }
QVariant FeedbackHistoryEntry::qmlLastRefreshedAt() const { return qmlOptional(lastRefreshedAt); }
QVariantList FeedbackHistoryEntry::qmlSeenReplyIDs() const { return qmlIDs(seenReplyIDs); }
QVariantList FeedbackHistoryEntry::qmlPendingReadReceipts() const {
    return qmlRecords(pendingReadReceipts);
}
QVariantList FeedbackHistoryEntry::qmlRemoteReplyIDs() const { return qmlIDs(remoteReplyIDs); }
QVariantList FeedbackHistoryEntry::qmlNotifiedReplyIDs() const { return qmlIDs(notifiedReplyIDs); }
QVariant FeedbackHistoryEntry::qmlTicketUpdatedAt() const { return qmlOptional(ticketUpdatedAt); }
QVariant FeedbackHistoryEntry::qmlLastUserMessageAt() const { return qmlOptional(lastUserMessageAt); }
QVariant FeedbackHistoryEntry::qmlLastAgentMessageAt() const { return qmlOptional(lastAgentMessageAt); }
QString FeedbackHistoryEntry::qmlCategoryTitle() const { return qmlText(categoryTitle()); }
QString FeedbackHistoryEntry::qmlSymbol() const { return qmlText(std::string(symbol())); }
QVariant FeedbackHistoryEntry::qmlStatusTitle() const { return qmlOptional(statusTitle()); }
// Uses the ordered list and not the set, so QML gets the ids in reading order.
QVariantList FeedbackHistoryEntry::qmlUnreadReplyIDs() const { return qmlIDs(unreadReplyIDsInOrder()); }

// The fallbacks apply only where the optional has no value; a stored empty string is passed on as
// it is.
FeedbackContext FeedbackHistoryEntry::context(const std::string& productID,
                                              const std::string& currentLanguage) const {
    return FeedbackContext::make(productID, productName, appVersion, build,
                                 platform.value_or("linux"), osVersion, channel,
                                 language.value_or(currentLanguage));
}

// Reuses the entry's own id, so a repeated sending carries the same id as the first attempt.
FeedbackSubmission FeedbackHistoryEntry::submission(const std::string& productID,
                                                    const std::string& currentLanguage) const {
    return {id, category, body, email, context(productID, currentLanguage)};
}

// The insertion order here is the key order of the returned object, as ordered_json keeps it. An
// optional without a value gets no key at all, which fromJson reads back as none.
nlohmann::ordered_json FeedbackHistoryEntry::toJson() const {
    nlohmann::ordered_json json{{"id", id.text()},
                                {"sentAt", dateText(sentAt)},
                                {"category", category},
                                {"body", body}};
    if (email) json["email"] = *email;
    json["appVersion"] = appVersion;
    json["build"] = build;
    json["osVersion"] = osVersion;
    json["channel"] = channel;
    if (platform) json["platform"] = *platform;
    if (productName) json["productName"] = *productName;
    if (language) json["language"] = *language;
    // fromJson rejects any other word here, so a new Delivery value needs a change in both methods
    // and in qmlDelivery.
    json["delivery"] = delivery == Delivery::sent ? "sent" : "failed";
    if (ticketID) json["ticketID"] = *ticketID;
    if (failureStatus) json["failureStatus"] = *failureStatus;
    if (status) json["status"] = *status;
    nlohmann::ordered_json stored = nlohmann::ordered_json::array();
    for (const FeedbackMessage& reply : replies) stored.push_back(reply.toJson());
    json["replies"] = std::move(stored);
    if (lastRefreshedAt) json["lastRefreshedAt"] = dateText(*lastRefreshedAt);
    // Written even when empty. If the key were left out, fromJson would take all stored replies as
    // seen and unread ones would be lost on the next load; the same holds for notifiedReplyIDs
    // below.
    json["seenReplyIDs"] = std::vector<std::int64_t>(seenReplyIDs.begin(), seenReplyIDs.end());
    nlohmann::ordered_json receipts = nlohmann::ordered_json::array();
    for (const FeedbackReadReceipt& receipt : pendingReadReceipts) {
        // A braced list of pairs that each begin with a text becomes a JSON object, so each
        // receipt is stored as an object with two keys.
        receipts.push_back({{"messageID", receipt.messageID}, {"readAt", dateText(receipt.readAt)}});
    }
    json["pendingReadReceipts"] = std::move(receipts);
    // Kept as a list in its given order, unlike the two id sets, which come out ascending.
    json["remoteReplyIDs"] = remoteReplyIDs;
    json["notifiedReplyIDs"] =
        std::vector<std::int64_t>(notifiedReplyIDs.begin(), notifiedReplyIDs.end());
    json["isUnreachable"] = isUnreachable;
    if (ticketUpdatedAt) json["ticketUpdatedAt"] = dateText(*ticketUpdatedAt);
    if (lastUserMessageAt) json["lastUserMessageAt"] = dateText(*lastUserMessageAt);
    if (lastAgentMessageAt) json["lastAgentMessageAt"] = dateText(*lastAgentMessageAt);
    return json;
}

base::Expected<FeedbackHistoryEntry, JsonReadError> FeedbackHistoryEntry::fromJson(
    const nlohmann::json& json) {
    if (!json.is_object()) return unexpected(JsonReadError::wrongKind);
    FeedbackHistoryEntry entry;
    const auto id = base::getUuid(json, "id");
    auto sentAt = base::getString(json, "sentAt");
    auto category = base::getString(json, "category");
    auto body = base::getString(json, "body");
    // The required members pass on their own error, so a caller can tell a missing one from one of
    // the wrong kind. If several fail, the first in this order is reported.
    if (!id) return unexpected(id.error());
    if (!sentAt) return unexpected(sentAt.error());
    if (!category) return unexpected(category.error());
    if (!body) return unexpected(body.error());
    const auto sentDate = FeedbackDateParser::parse(*sentAt);
    if (!sentDate) return unexpected(JsonReadError::wrongKind);
    entry.id = *id;
    entry.sentAt = std::floor(*sentDate);
    entry.category = std::move(*category);
    entry.body = std::move(*body);

    // The chain stops at the first member that fails. Members already read do no harm then,
    // because the half-filled entry is dropped with the error.
    const bool simpleRead =
        readOptional(json, "email", entry.email) && readString(json, "appVersion", entry.appVersion) &&
        readString(json, "build", entry.build) && readString(json, "osVersion", entry.osVersion) &&
        readString(json, "channel", entry.channel) && readOptional(json, "platform", entry.platform) &&
        readOptional(json, "productName", entry.productName) &&
        readOptional(json, "language", entry.language) &&
        readOptional(json, "ticketID", entry.ticketID) &&
        readOptional(json, "failureStatus", entry.failureStatus) &&
        readOptional(json, "status", entry.status) &&
        readDate(json, "lastRefreshedAt", entry.lastRefreshedAt) &&
        readDate(json, "ticketUpdatedAt", entry.ticketUpdatedAt) &&
        readDate(json, "lastUserMessageAt", entry.lastUserMessageAt) &&
        readDate(json, "lastAgentMessageAt", entry.lastAgentMessageAt);
    if (!simpleRead) return unexpected(JsonReadError::wrongKind);

    std::optional<std::string> delivery;
    if (!readOptional(json, "delivery", delivery)) return unexpected(JsonReadError::wrongKind);
    if (delivery && *delivery != "sent" && *delivery != "failed") {
        return unexpected(JsonReadError::wrongKind);
    }
    // An absent delivery does not compare equal to "failed" and so becomes sent.
    entry.delivery = delivery == "failed" ? Delivery::failed : Delivery::sent;

    if (const auto replies = json.find("replies"); replies != json.end() && !replies->is_null()) {
        if (!replies->is_array()) return unexpected(JsonReadError::wrongKind);
        // One unreadable reply fails the whole entry; replies are not skipped one by one.
        for (const nlohmann::json& element : *replies) {
            auto reply = FeedbackMessage::fromJson(element);
            if (!reply) return unexpected(reply.error());
            entry.replies.push_back(std::move(*reply));
        }
    }
    if (const auto receipts = json.find("pendingReadReceipts");
        receipts != json.end() && !receipts->is_null()) {
        if (!receipts->is_array()) return unexpected(JsonReadError::wrongKind);
        for (const nlohmann::json& element : *receipts) {
            const auto messageID = base::getInt(element, "messageID");
            std::optional<double> readAt;
            // readDate accepts an absent date, but a receipt needs one, hence the extra test of
            // readAt.
            if (!messageID || !readDate(element, "readAt", readAt) || !readAt) {
                return unexpected(JsonReadError::wrongKind);
            }
            entry.pendingReadReceipts.push_back({*messageID, *readAt});
        }
    }
    if (const auto remote = json.find("remoteReplyIDs"); remote != json.end() && !remote->is_null()) {
        if (!readIntegers(*remote, entry.remoteReplyIDs)) return unexpected(JsonReadError::wrongKind);
    }
    // Entries from before the reply bookkeeping: their stored replies count as seen and told.
    std::set<std::int64_t> stored;
    // Needs entry.replies filled, so it has to stay after the replies are read.
    for (const FeedbackMessage& reply : entry.replies) stored.insert(reply.id);
    bool present = false;
    if (!readSet(json, "seenReplyIDs", entry.seenReplyIDs, present)) {
        return unexpected(JsonReadError::wrongKind);
    }
    // Only stored replies are marked. With replies 3 and 4 stored, 3, 4 and 5 reported and no seen
    // list, 5 stays unread.
    if (!present) entry.seenReplyIDs = stored;
    // readSet sets `present` back to false first, so the answer for seenReplyIDs cannot carry
    // over.
    if (!readSet(json, "notifiedReplyIDs", entry.notifiedReplyIDs, present)) {
        return unexpected(JsonReadError::wrongKind);
    }
    if (!present) entry.notifiedReplyIDs = stored;
    // Only a missing member keeps the default false; another kind of value fails the entry.
    const auto unreachable = base::getBool(json, "isUnreachable");
    if (unreachable) {
        entry.isUnreachable = *unreachable;
    } else if (unreachable.error() != JsonReadError::missing) {
        return unexpected(JsonReadError::wrongKind);
    }
    return entry;
}

}  // namespace tessora::feedback
