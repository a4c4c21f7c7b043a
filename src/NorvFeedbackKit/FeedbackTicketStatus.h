#pragma once
// The state of a support ticket as the service reports it. Records keep the service's text;
// it becomes a case only where a title or a decision needs one, so an unknown state never
// makes a record unreadable. Thread: any; plain values.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "NorvFeedbackKit/FeedbackStrings.h"

namespace tessora::feedback {

enum class FeedbackTicketStatus { open, inProgress, waitingUser, closed, reopened };

inline constexpr std::array<FeedbackTicketStatus, 5> allFeedbackTicketStatuses{
    FeedbackTicketStatus::open, FeedbackTicketStatus::inProgress, FeedbackTicketStatus::waitingUser,
    FeedbackTicketStatus::closed, FeedbackTicketStatus::reopened};

std::string_view rawValue(FeedbackTicketStatus status);
// Exact match only.
std::optional<FeedbackTicketStatus> ticketStatusFromRaw(std::string_view raw);
std::string title(FeedbackTicketStatus status, const base::KitStrings& strings = feedbackStrings());
// The title of the state with that raw text; a text naming no state is its own title.
std::string ticketStatusTitle(std::string_view raw,
                              const base::KitStrings& strings = feedbackStrings());

}  // namespace tessora::feedback
