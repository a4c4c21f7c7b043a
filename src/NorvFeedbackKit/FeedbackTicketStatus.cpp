/*
 * Ties each ticket state to its raw text, title key and English title through one table indexed by
 * the enum's value. Looking a state up from text goes back through rawValue(), so both directions
 * read the same rows.
 */
#include "NorvFeedbackKit/FeedbackTicketStatus.h"

#include "base/KitStrings.h"

namespace tessora::feedback {
namespace {

struct Row {
    std::string_view raw;
    std::string_view titleKey;
    std::string_view english;
};

// Row order must follow the enum's declaration: closed has value 3 and so takes the fourth row. A
// new case needs a row here, or indexing runs past the end, and an entry in
// allFeedbackTicketStatuses, or its text is never matched.
constexpr std::array<Row, 5> rows{{
    {"open", "status.open", "Open"},
    {"in_progress", "status.inProgress", "In progress"},
    {"waiting_user", "status.waitingUser", "Awaiting your reply"},
    {"closed", "status.closed", "Closed"},
    {"reopened", "status.reopened", "Reopened"},
}};

}  // namespace

std::string_view rawValue(FeedbackTicketStatus status) { return rows[std::size_t(status)].raw; }

std::optional<FeedbackTicketStatus> ticketStatusFromRaw(std::string_view raw) {
    for (FeedbackTicketStatus status : allFeedbackTicketStatuses) {
        if (rawValue(status) == raw) return status;
    }
    return std::nullopt;
}

std::string title(FeedbackTicketStatus status, const base::KitStrings& strings) {
    const Row& row = rows[std::size_t(status)];
    return strings.text(row.titleKey, row.english);
}

std::string ticketStatusTitle(std::string_view raw, const base::KitStrings& strings) {
    if (const auto status = ticketStatusFromRaw(raw)) return title(*status, strings);
    return std::string(raw);
}

}  // namespace tessora::feedback
