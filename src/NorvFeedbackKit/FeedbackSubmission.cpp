/*
 * Builds a submission from a draft's parts and carries it to JSON and back. make() turns the
 * category into its wire text, so toJson() and fromJson() move plain text, and reading does not
 * check it against the enum. Reading returns an error in place of a partly filled submission.
 */
#include "NorvFeedbackKit/FeedbackSubmission.h"

#include <nlohmann/json.hpp>

#include "NorvFeedbackKit/FeedbackJson.h"

namespace tessora::feedback {

FeedbackSubmission FeedbackSubmission::make(base::Uuid draftID, FeedbackCategory category,
                                            std::string body, std::optional<std::string> email,
                                            FeedbackContext context) {
    return {draftID, std::string(backendValue(category)), std::move(body), std::move(email),
            std::move(context)};
}

nlohmann::ordered_json FeedbackSubmission::toJson() const {
    // ordered_json keeps insertion order, so the keys come out as draftID, category, body, email
    // if set, then context.
    nlohmann::ordered_json json{{"draftID", draftID.text()}, {"category", category}, {"body", body}};
    if (email) json["email"] = *email;
    json["context"] = context.toJson();
    return json;
}

base::Expected<FeedbackSubmission, base::JsonReadError> FeedbackSubmission::fromJson(
    const nlohmann::json& json) {
    auto draftID = base::getUuid(json, "draftID");
    auto category = base::getString(json, "category");
    auto body = base::getString(json, "body");
    // All three reads have already run; the order of these checks only decides which error wins.
    // With both draftID and body bad, the caller gets draftID's error.
    if (!draftID) return base::unexpected(draftID.error());
    if (!category) return base::unexpected(category.error());
    if (!body) return base::unexpected(body.error());
    std::optional<std::string> email;
    if (!readOptional(json, "email", email)) return base::unexpected(base::JsonReadError::wrongKind);
    const auto contextJson = json.find("context");
    // A null context is reported as missing, just like an absent key; other values are left for
    // FeedbackContext to judge.
    if (contextJson == json.end() || contextJson->is_null()) {
        return base::unexpected(base::JsonReadError::missing);
    }
    auto context = FeedbackContext::fromJson(*contextJson);
    if (!context) return base::unexpected(context.error());
    return FeedbackSubmission{*draftID, std::move(*category), std::move(*body), std::move(email),
                              std::move(*context)};
}

}  // namespace tessora::feedback
