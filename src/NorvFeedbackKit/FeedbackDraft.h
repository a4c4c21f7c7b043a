#pragma once
// The one unsent feedback form, kept in the history file. Thread: any; plain value.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/Expected.h"
#include "base/JsonReading.h"
#include "base/Uuid.h"

namespace tessora::feedback {

struct FeedbackDraft {
    // Sent as the submission's draft id, the request's idempotency key.
    base::Uuid id;
    std::string category;
    std::string body;
    // Empty when none was typed.
    std::string email;

    bool operator==(const FeedbackDraft&) const = default;

    // The body holds nothing but White_Space; the other fields do not count.
    bool isEmpty() const;

    nlohmann::ordered_json toJson() const;
    // All four keys required.
    static base::Expected<FeedbackDraft, base::JsonReadError> fromJson(const nlohmann::json& json);
};

}  // namespace tessora::feedback
