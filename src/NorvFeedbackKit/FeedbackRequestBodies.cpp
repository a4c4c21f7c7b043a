/*
 * Builds the request bodies as ordered JSON, so the keys stand in the order of insertion here. The
 * functions share no state and return fresh values; a missing or empty access token leaves its key
 * out.
 */
#include "NorvFeedbackKit/FeedbackRequestBodies.h"

#include <nlohmann/json.hpp>

namespace tessora::feedback {

nlohmann::ordered_json feedbackPayload(const FeedbackSubmission& submission) {
    const FeedbackContext& context = submission.context;
    nlohmann::ordered_json json{{"product_id", context.productID},
                                {"category", submission.category},
                                {"body", submission.body}};
    // Added at this point to stand between body and app_version. Only presence is tested: an empty
    // string would go out as "".
    if (submission.email) json["email"] = *submission.email;
    json["app_version"] = context.appVersion;
    json["build"] = context.build;
    json["platform"] = context.platform;
    json["os_version"] = context.osVersion;
    json["channel"] = context.channel;
    return json;
}

// The doubled braces make an object with one pair; single braces would make an array of two
// strings.
nlohmann::ordered_json messageRequest(const std::string& body) { return {{"body", body}}; }

nlohmann::ordered_json ticketUpdatesRequest(const std::vector<FeedbackTicketReference>& references) {
    // Made an array explicitly, so no references give "tickets": [] and not null.
    nlohmann::ordered_json tickets = nlohmann::ordered_json::array();
    for (const FeedbackTicketReference& reference : references) {
        nlohmann::ordered_json item{{"id", reference.id}};
        if (reference.accessToken && !reference.accessToken->empty()) {
            item["access_token"] = *reference.accessToken;
        }
        tickets.push_back(std::move(item));
    }
    return {{"tickets", std::move(tickets)}};
}

nlohmann::ordered_json readReceiptRequest(const std::optional<std::string>& accessToken,
                                          const std::vector<std::int64_t>& messageIDs,
                                          const std::string& readAt) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (accessToken && !accessToken->empty()) json["access_token"] = *accessToken;
    // An empty list still writes the key, with [] as its value.
    json["message_ids"] = messageIDs;
    json["read_at"] = readAt;
    return json;
}

}  // namespace tessora::feedback
