/*
 * Turns a token store's error into one line of log text, adding code and message only for Secret
 * Service failures.
 */
#include "NorvFeedbackKit/FeedbackKeychainError.h"

namespace tessora::feedback {

std::string describe(const FeedbackKeychainError& error) {
    switch (error.kind) {
    case FeedbackKeychainError::Kind::encoding: return "encoding";
    case FeedbackKeychainError::Kind::osStatus: break;
    }
    return "osStatus(" + std::to_string(error.code) + ", " + error.message + ")";
}

}  // namespace tessora::feedback
