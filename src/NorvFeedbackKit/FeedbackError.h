#pragma once
// The feedback kit's error: what the client reports for a failed request and the history
// records for a failed send, with its user text, its HTTP status and the ways out the views
// offer. Build it through the named constructors. Thread: any; plain value.

#include <array>
#include <optional>
#include <string>

#include "NorvFeedbackKit/FeedbackRecovery.h"
#include "NorvFeedbackKit/FeedbackStrings.h"

namespace tessora::feedback {

struct FeedbackError {
    enum class Kind { rateLimited, serverUnavailable, invalid, unknown, offline };

    Kind kind = Kind::unknown;
    // rateLimited: from when a new attempt is allowed (wall-clock seconds since the epoch).
    double retryAfter = 0;
    // serverUnavailable and invalid always; unknown when there was one.
    std::optional<int> status{};
    // invalid and unknown: the service's own text, when it gave one.
    std::optional<std::string> message{};

    static FeedbackError rateLimited(double retryAfter);
    static FeedbackError serverUnavailable(int status);
    static FeedbackError invalid(int status, std::optional<std::string> message = std::nullopt);
    static FeedbackError unknown(std::optional<int> status = std::nullopt,
                                 std::optional<std::string> message = std::nullopt);
    static FeedbackError offline();

    // Same case and equal payloads of that case.
    bool operator==(const FeedbackError& other) const;

    // The localized text, with the service's message or the HTTP status appended untranslated.
    std::string errorDescription(const base::KitStrings& strings = feedbackStrings()) const;
    // 429 for rateLimited, the status for serverUnavailable and invalid, unknown's own.
    std::optional<int> httpStatus() const;
    std::optional<double> retryAt() const;
    bool isRetryable() const { return kind != Kind::invalid; }
    // Always two: mail first, then retry, resend or dismiss.
    std::array<FeedbackRecovery, 2> recoveryOptions() const;
};

}  // namespace tessora::feedback
