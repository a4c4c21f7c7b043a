/*
 * Reads and writes a ticket's JSON and parses its date texts on request. The id, subject and
 * status are required; the optional fields go through one table of keys and member pointers that
 * both directions walk, so a row added there is read and written alike. Dates are not parsed while
 * reading, so a malformed date text cannot make fromJson() fail.
 */
#include "NorvFeedbackKit/FeedbackTicket.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "NorvFeedbackKit/FeedbackDateParser.h"
#include "NorvFeedbackKit/FeedbackJson.h"

namespace tessora::feedback {
namespace {

using Optional = std::optional<std::string> FeedbackTicket::*;

// Row order is also the key order of the output, after id, subject and status. The array size must
// match the rows: a larger one would leave a null key and a null member pointer for both loops to
// use. Swapping two members still compiles, since they share one type.
constexpr std::array<std::pair<const char*, Optional>, 9> optionals{{
    {"priority", &FeedbackTicket::priority},
    {"category", &FeedbackTicket::category},
    {"source", &FeedbackTicket::source},
    {"project", &FeedbackTicket::project},
    {"user_email", &FeedbackTicket::userEmail},
    {"user_name", &FeedbackTicket::userName},
    {"assignee_name", &FeedbackTicket::assigneeName},
    {"created_at", &FeedbackTicket::createdAt},
    {"updated_at", &FeedbackTicket::updatedAt},
}};

std::optional<double> dateOf(const std::optional<std::string>& text) {
    return text ? FeedbackDateParser::parse(*text) : std::nullopt;
}

}  // namespace

std::optional<double> FeedbackTicket::createdDate() const { return dateOf(createdAt); }
std::optional<double> FeedbackTicket::updatedDate() const { return dateOf(updatedAt); }

nlohmann::ordered_json FeedbackTicket::toJson() const {
    nlohmann::ordered_json json{{"id", id}, {"subject", subject}, {"status", status}};
    for (const auto& [key, field] : optionals) {
        // An unset field leaves its key out rather than writing null.
        if (this->*field) json[key] = *(this->*field);
    }
    return json;
}

base::Expected<FeedbackTicket, base::JsonReadError> FeedbackTicket::fromJson(
    const nlohmann::json& json) {
    if (!json.is_object()) return base::unexpected(base::JsonReadError::wrongKind);
    FeedbackTicket ticket;
    const auto id = base::getInt(json, "id");
    auto subject = base::getString(json, "subject");
    auto status = base::getString(json, "status");
    // When several required fields are bad, the error returned is the first in the order id,
    // subject, status.
    if (!id) return base::unexpected(id.error());
    if (!subject) return base::unexpected(subject.error());
    if (!status) return base::unexpected(status.error());
    ticket.id = *id;
    ticket.subject = std::move(*subject);
    ticket.status = std::move(*status);
    for (const auto& [key, field] : optionals) {
        // One optional field that does not read rejects the whole ticket, and the partly filled
        // record is dropped.
        if (!readOptional(json, key, ticket.*field)) {
            return base::unexpected(base::JsonReadError::wrongKind);
        }
    }
    return ticket;
}

}  // namespace tessora::feedback
