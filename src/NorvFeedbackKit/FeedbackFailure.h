#pragma once
// How a client call fails: a FeedbackError, or cancelled by the caller's token.
// Thread: any; plain value.

#include "NorvFeedbackKit/FeedbackError.h"

namespace tessora::feedback {

struct FeedbackFailure {
    bool cancelled = false;
    // Meaningful unless cancelled.
    FeedbackError error{};

    static FeedbackFailure of(FeedbackError error) { return {false, std::move(error)}; }
    static FeedbackFailure cancellation() { return {true, {}}; }

    bool operator==(const FeedbackFailure& other) const {
        return cancelled == other.cancelled && (cancelled || error == other.error);
    }
};

}  // namespace tessora::feedback
