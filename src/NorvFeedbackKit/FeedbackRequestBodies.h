#pragma once
// The JSON bodies the client sends: a new feedback, a reply, an updates question and read
// receipts. Compact, keys as the service names them; optional members left out, never null.
// Thread: any; pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "NorvFeedbackKit/FeedbackSubmission.h"

namespace tessora::feedback {

// product_id, category, body, email (when given), app_version, build, platform, os_version,
// channel; the context's product name and language stay here.
nlohmann::ordered_json feedbackPayload(const FeedbackSubmission& submission);
nlohmann::ordered_json messageRequest(const std::string& body);
// "tickets": id and, when present and not empty, access_token.
nlohmann::ordered_json ticketUpdatesRequest(const std::vector<FeedbackTicketReference>& references);
// access_token (when present and not empty), message_ids, read_at.
nlohmann::ordered_json readReceiptRequest(const std::optional<std::string>& accessToken,
                                          const std::vector<std::int64_t>& messageIDs,
                                          const std::string& readAt);

}  // namespace tessora::feedback
