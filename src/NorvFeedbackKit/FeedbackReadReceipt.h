#pragma once
// A read receipt not yet delivered to the service, kept in the history file.
// Thread: any; plain value.

#include <cstdint>

namespace tessora::feedback {

struct FeedbackReadReceipt {
    // The support message that was read.
    std::int64_t messageID = 0;
    // When it was read (wall-clock seconds since the epoch).
    double readAt = 0;

    bool operator==(const FeedbackReadReceipt&) const = default;
};

}  // namespace tessora::feedback
