/*
 * Builds the errors of the feedback kit and derives from the kind what the user reads, which HTTP
 * status applies and which ways out are offered. The named constructors fill only the fields that
 * belong to their kind and leave the others at their defaults. The remaining methods switch on the
 * kind first and read just those fields, so a new kind needs a constructor and a look at each
 * switch. Nothing here changes an error once it is built.
 */
#include "NorvFeedbackKit/FeedbackError.h"

#include <utility>

#include "base/KitStrings.h"

namespace tessora::feedback {

FeedbackError FeedbackError::rateLimited(double retryAfter) {
    return {.kind = Kind::rateLimited, .retryAfter = retryAfter};
}

FeedbackError FeedbackError::serverUnavailable(int status) {
    return {.kind = Kind::serverUnavailable, .status = status};
}

FeedbackError FeedbackError::invalid(int status, std::optional<std::string> message) {
    return {.kind = Kind::invalid, .status = status, .message = std::move(message)};
}

FeedbackError FeedbackError::unknown(std::optional<int> status, std::optional<std::string> message) {
    return {.kind = Kind::unknown, .status = status, .message = std::move(message)};
}

FeedbackError FeedbackError::offline() { return {.kind = Kind::offline}; }

// Fields outside the kind's payload are ignored, so two offline errors are equal even if their
// status or retryAfter differ.
bool FeedbackError::operator==(const FeedbackError& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
    case Kind::rateLimited:
        return retryAfter == other.retryAfter;
    case Kind::serverUnavailable:
        return status == other.status;
    case Kind::invalid:
    case Kind::unknown:
        return status == other.status && message == other.message;
    case Kind::offline:
        return true;
    }
    return false;
}

std::string FeedbackError::errorDescription(const base::KitStrings& strings) const {
    // An empty message counts as none; otherwise the text would end in a stray space, and for an
    // unknown error the HTTP status would be hidden.
    const bool hasMessage = message && !message->empty();
    switch (kind) {
    case Kind::rateLimited:
        return strings.text("error.rateLimited",
                            "Too many messages in a short time. Please try again in a minute.");
    case Kind::serverUnavailable:
        return strings.text("error.serverUnavailable",
                            "The service is currently unavailable. Your message is saved.");
    case Kind::invalid: {
        std::string text = strings.text("error.invalid", "The server rejected the message.");
        if (hasMessage) text += " " + *message;
        return text;
    }
    case Kind::unknown: {
        std::string text = strings.text(
            "error.unknown", "Sending failed. Your message is saved and can be sent later.");
        // The service's message wins over the status. With status 502 and no message the text ends
        // in " (HTTP 502)"; with neither it stays the plain sentence.
        if (hasMessage) {
            text += " " + *message;
        } else if (status) {
            text += " (HTTP " + std::to_string(*status) + ")";
        }
        return text;
    }
    case Kind::offline:
        return strings.text(
            "error.offline",
            "No connection. Your message is saved on this device and can be sent later.");
    }
    return {};
}

std::optional<int> FeedbackError::httpStatus() const {
    switch (kind) {
    // The rateLimited constructor leaves status empty, so the number comes from the kind itself.
    case Kind::rateLimited:
        return 429;
    case Kind::offline:
        return std::nullopt;
    default:
        return status;
    }
}

std::optional<double> FeedbackError::retryAt() const {
    if (kind == Kind::rateLimited) return retryAfter;
    return std::nullopt;
}

std::array<FeedbackRecovery, 2> FeedbackError::recoveryOptions() const {
    switch (kind) {
    case Kind::rateLimited:
        return {FeedbackRecovery::mail(), FeedbackRecovery::retry(retryAfter)};
    // An invalid error is the one kind isRetryable() refuses, so the second option closes it
    // instead of sending again.
    case Kind::invalid:
        return {FeedbackRecovery::mail(), FeedbackRecovery::dismiss()};
    default:
        return {FeedbackRecovery::mail(), FeedbackRecovery::resend()};
    }
}

}  // namespace tessora::feedback
