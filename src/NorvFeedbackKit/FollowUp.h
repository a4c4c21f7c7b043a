#pragma once
// How much a ticket waits for news from support, ordered closed < answered < waiting; the
// raw text is what the replies log shows. The store names it FeedbackStore::FollowUp.
// Thread: any.

#include <optional>
#include <string_view>

namespace tessora::feedback {

enum class FollowUp { closed, answered, waiting };

std::string_view rawValue(FollowUp followUp);
std::optional<FollowUp> followUpFromRaw(std::string_view raw);

}  // namespace tessora::feedback
