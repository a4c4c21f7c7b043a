#pragma once
// One support ticket as the service reports it; the status stays the service's text.
// Thread: any; plain value.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "NorvFeedbackKit/FeedbackTicketStatus.h"
#include "base/Expected.h"
#include "base/JsonReading.h"

namespace tessora::feedback {

// Keeps a ticket's texts as received and derives typed values from them. fromJson() fills the
// record and toJson() writes it out again, while the status and the dates are worked out anew at
// each call, so they follow a changed field at once.
struct FeedbackTicket {
    std::int64_t id = 0;
    std::string subject;
    std::string status;
    std::optional<std::string> priority{};
    std::optional<std::string> category{};
    std::optional<std::string> source{};
    std::optional<std::string> userEmail{};
    std::optional<std::string> userName{};
    std::optional<std::string> project{};
    std::optional<std::string> assigneeName{};
    std::optional<std::string> createdAt{};
    std::optional<std::string> updatedAt{};

    // Compares the stored texts, not their meaning: two spellings of the same instant in createdAt
    // make two tickets unequal.
    bool operator==(const FeedbackTicket&) const = default;

    // None when the text names no known state; "open" resolves, "Open" does not.
    std::optional<FeedbackTicketStatus> resolvedStatus() const { return ticketStatusFromRaw(status); }
    std::optional<double> createdDate() const;
    std::optional<double> updatedDate() const;

    nlohmann::ordered_json toJson() const;
    static base::Expected<FeedbackTicket, base::JsonReadError> fromJson(const nlohmann::json& json);
};

}  // namespace tessora::feedback
