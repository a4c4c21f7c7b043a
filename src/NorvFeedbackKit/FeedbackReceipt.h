#pragma once
// The service's answer to a new feedback: the ticket it opened and that ticket's own token.
// Thread: any; plain value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tessora::feedback {

struct FeedbackReceipt {
    std::optional<std::int64_t> ticketID{};
    std::optional<std::string> accessToken{};

    bool operator==(const FeedbackReceipt&) const = default;

    nlohmann::ordered_json toJson() const;
    // Never fails: a body that is no receipt (no JSON, no object, a member of another kind)
    // gives a receipt with neither field.
    static FeedbackReceipt parse(std::string_view body);
};

}  // namespace tessora::feedback
