#pragma once
// The service's short report on one ticket in an updates answer, and that answer read whole.
// Only read, never written. Thread: any; plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/Expected.h"
#include "base/JsonReading.h"

namespace tessora::feedback {

struct FeedbackTicketUpdate {
    std::int64_t id = 0;
    std::optional<std::string> status{};
    std::optional<std::string> updatedAt{};
    std::vector<std::int64_t> agentMessageIDs{};
    std::optional<std::string> lastAgentMessageAt{};
    std::optional<std::string> lastUserMessageAt{};
    // Why the service has no report on this ticket.
    std::optional<std::string> error{};

    bool operator==(const FeedbackTicketUpdate&) const = default;

    // An error of any text, the empty one included.
    bool isUnreachable() const { return error.has_value(); }
    std::optional<double> updatedDate() const;
    std::optional<double> lastAgentMessageDate() const;
    std::optional<double> lastUserMessageDate() const;

    static base::Expected<FeedbackTicketUpdate, base::JsonReadError> fromJson(
        const nlohmann::json& json);
};

struct FeedbackTicketUpdatesResponse {
    std::vector<FeedbackTicketUpdate> tickets;
    // "poll_after_s"; a value that is no integer counts as absent.
    std::optional<std::int64_t> pollAfterSeconds{};
    // Elements of "tickets" that did not read and were left out, by index.
    std::vector<std::size_t> skipped{};

    // "tickets" must be a list; one bad element is skipped (and noted) so that it cannot hold
    // back the replies of every other ticket.
    static base::Expected<FeedbackTicketUpdatesResponse, base::JsonReadError> fromJson(
        const nlohmann::json& json);
};

}  // namespace tessora::feedback
