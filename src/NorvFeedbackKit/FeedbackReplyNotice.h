#pragma once
// The replies of one history entry that were announced for the first time; the store emits
// lists of them with newReplies. Thread: any; plain value.

#include <cstdint>
#include <string>
#include <vector>

#include "base/Uuid.h"

namespace tessora::feedback {

struct FeedbackReplyNotice {
    base::Uuid entryID;
    std::int64_t ticketID = 0;
    // In reply order.
    std::vector<std::int64_t> replyIDs;
    // The category's title, or the stored category text when it names no category.
    std::string categoryTitle;

    bool operator==(const FeedbackReplyNotice&) const = default;
};

}  // namespace tessora::feedback
