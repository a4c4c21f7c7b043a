/*
 * Converts a receipt to and from JSON, leaving out absent members when writing and reading all or
 * nothing.
 */
#include "NorvFeedbackKit/FeedbackReceipt.h"

#include <nlohmann/json.hpp>

#include "NorvFeedbackKit/FeedbackJson.h"

namespace tessora::feedback {

nlohmann::ordered_json FeedbackReceipt::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (ticketID) json["id"] = *ticketID;
    if (accessToken) json["access_token"] = *accessToken;
    return json;
}

FeedbackReceipt FeedbackReceipt::parse(std::string_view body) {
    const auto json = base::parseJson(body);
    if (!json || !json->is_object()) return {};
    FeedbackReceipt receipt;
    // The id may already be filled in when the token turns out to be of the wrong kind, so a fresh
    // empty receipt is returned.
    if (!readOptional(*json, "id", receipt.ticketID) ||
        !readOptional(*json, "access_token", receipt.accessToken)) {
        return {};
    }
    return receipt;
}

}  // namespace tessora::feedback
