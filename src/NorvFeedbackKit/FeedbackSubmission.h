#pragma once
// One feedback to send, as the store hands it to the client, and the in-memory references the
// client asks about. The draft id is the request's idempotency key, so a resend of the same
// draft is recognisable. Thread: any; plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "NorvFeedbackKit/FeedbackCategory.h"
#include "NorvFeedbackKit/FeedbackContext.h"
#include "base/Expected.h"
#include "base/JsonReading.h"
#include "base/Uuid.h"

namespace tessora::feedback {

struct FeedbackSubmission {
    // Counted in characters; the store checks both before sending.
    static constexpr int maximumBodyLength = 10000;
    static constexpr int maximumEmailLength = 254;

    base::Uuid draftID;
    // A category's wire text.
    std::string category;
    std::string body;
    std::optional<std::string> email{};
    FeedbackContext context;

    static FeedbackSubmission make(base::Uuid draftID, FeedbackCategory category, std::string body,
                                   std::optional<std::string> email, FeedbackContext context);

    bool operator==(const FeedbackSubmission&) const = default;

    // Keyed by the field names; "email" only when there is one.
    nlohmann::ordered_json toJson() const;
    static base::Expected<FeedbackSubmission, base::JsonReadError> fromJson(
        const nlohmann::json& json);
};

// A ticket to ask about, with its own token when the token store has one.
struct FeedbackTicketReference {
    std::int64_t id = 0;
    std::optional<std::string> accessToken{};

    bool operator==(const FeedbackTicketReference&) const = default;
};

}  // namespace tessora::feedback
