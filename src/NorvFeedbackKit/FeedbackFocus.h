#pragma once
// Asks the feedback view to show one history entry and, optionally, one reply in it. Each
// request has its own id, so a repeated request for the same target is still a change.
// Thread: any; plain value.

#include <cstdint>
#include <optional>

#include "base/Uuid.h"

namespace tessora::feedback {

struct FeedbackFocus {
    base::Uuid id = base::Uuid::random();
    base::Uuid entryID;
    std::optional<std::int64_t> replyID{};

    static FeedbackFocus make(base::Uuid entryID, std::optional<std::int64_t> replyID = {}) {
        return FeedbackFocus{base::Uuid::random(), entryID, replyID};
    }

    bool operator==(const FeedbackFocus&) const = default;
};

}  // namespace tessora::feedback
