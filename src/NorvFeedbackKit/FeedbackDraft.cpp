/*
 * Holds the behaviour of a draft: the test for emptiness, the texts handed to QML and the JSON
 * form. toJson() and fromJson() use the same four keys, so a written draft can be read back.
 */
#include "NorvFeedbackKit/FeedbackDraft.h"

#include <nlohmann/json.hpp>

#include "NorvFeedbackKit/FeedbackQmlValues.h"
#include "base/UnicodeText.h"

namespace tessora::feedback {

// Only the body counts: a draft with a category and an email but a body of blanks is empty.
bool FeedbackDraft::isEmpty() const { return base::trimWhiteSpace(body).empty(); }

QString FeedbackDraft::qmlID() const { return qmlText(id.text()); }
QString FeedbackDraft::qmlCategory() const { return qmlText(category); }
QString FeedbackDraft::qmlBody() const { return qmlText(body); }
QString FeedbackDraft::qmlEmail() const { return qmlText(email); }

nlohmann::ordered_json FeedbackDraft::toJson() const {
    return {{"id", id.text()}, {"category", category}, {"body", body}, {"email", email}};
}

base::Expected<FeedbackDraft, base::JsonReadError> FeedbackDraft::fromJson(const nlohmann::json& json) {
    const auto id = base::getUuid(json, "id");
    auto category = base::getString(json, "category");
    auto body = base::getString(json, "body");
    auto email = base::getString(json, "email");
    // When several fields are unreadable, the first in this order gives the error. Nothing is
    // moved out before all four are known to be good.
    if (!id) return base::unexpected(id.error());
    if (!category) return base::unexpected(category.error());
    if (!body) return base::unexpected(body.error());
    if (!email) return base::unexpected(email.error());
    return FeedbackDraft{*id, std::move(*category), std::move(*body), std::move(*email)};
}

}  // namespace tessora::feedback
