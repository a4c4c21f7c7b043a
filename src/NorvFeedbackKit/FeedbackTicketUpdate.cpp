/*
 * Reads an updates answer, strict about its frame and lenient about its elements. The response
 * reader requires an object with a list of tickets and hands each element to the update reader,
 * whose failure costs only that element. An update needs just its id. Date texts are kept as
 * received and parsed when a date method is called.
 */
#include "NorvFeedbackKit/FeedbackTicketUpdate.h"

#include <nlohmann/json.hpp>

#include "NorvFeedbackKit/FeedbackDateParser.h"
#include "NorvFeedbackKit/FeedbackJson.h"

namespace tessora::feedback {
namespace {

std::optional<double> dateOf(const std::optional<std::string>& text) {
    return text ? FeedbackDateParser::parse(*text) : std::nullopt;
}

}  // namespace

std::optional<double> FeedbackTicketUpdate::updatedDate() const { return dateOf(updatedAt); }
std::optional<double> FeedbackTicketUpdate::lastAgentMessageDate() const {
    return dateOf(lastAgentMessageAt);
}
std::optional<double> FeedbackTicketUpdate::lastUserMessageDate() const {
    return dateOf(lastUserMessageAt);
}

base::Expected<FeedbackTicketUpdate, base::JsonReadError> FeedbackTicketUpdate::fromJson(
    const nlohmann::json& json) {
    if (!json.is_object()) return base::unexpected(base::JsonReadError::wrongKind);
    FeedbackTicketUpdate update;
    const auto id = base::getInt(json, "id");
    if (!id) return base::unexpected(id.error());
    update.id = *id;
    // The chain stops at the first field that does not read, and that rejects the whole update,
    // even with a good id.
    if (!readOptional(json, "status", update.status) ||
        !readOptional(json, "updated_at", update.updatedAt) ||
        !readOptional(json, "last_agent_message_at", update.lastAgentMessageAt) ||
        !readOptional(json, "last_user_message_at", update.lastUserMessageAt) ||
        !readOptional(json, "error", update.error)) {
        return base::unexpected(base::JsonReadError::wrongKind);
    }
    // An absent key and null both leave the list of ids empty; any other value must read as
    // integers or the update fails.
    if (const auto ids = json.find("agent_message_ids"); ids != json.end() && !ids->is_null()) {
        if (!readIntegers(*ids, update.agentMessageIDs)) {
            return base::unexpected(base::JsonReadError::wrongKind);
        }
    }
    return update;
}

base::Expected<FeedbackTicketUpdatesResponse, base::JsonReadError>
FeedbackTicketUpdatesResponse::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return base::unexpected(base::JsonReadError::wrongKind);
    const auto list = json.find("tickets");
    // Null counts as missing, while a present value of another kind, such as an object, is
    // wrongKind.
    if (list == json.end() || list->is_null()) return base::unexpected(base::JsonReadError::missing);
    if (!list->is_array()) return base::unexpected(base::JsonReadError::wrongKind);
    FeedbackTicketUpdatesResponse response;
    for (std::size_t i = 0; i < list->size(); ++i) {
        // With three elements of which the second has no id, tickets holds the first and third,
        // and skipped holds 1. Positions in tickets therefore need not match those in the answer;
        // match by id.
        auto update = FeedbackTicketUpdate::fromJson((*list)[i]);
        if (update) {
            response.tickets.push_back(std::move(*update));
        } else {
            response.skipped.push_back(i);
        }
    }
    // A failed read leaves pollAfterSeconds unset and the response still succeeds. The number is
    // not range-checked here.
    if (const auto pollAfter = base::getInt(json, "poll_after_s")) {
        response.pollAfterSeconds = *pollAfter;
    }
    return response;
}

}  // namespace tessora::feedback
