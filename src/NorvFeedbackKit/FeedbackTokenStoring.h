#pragma once
// Where the history keeps each ticket's access token, by ticket number, apart from the history
// file. Shared by reference (the history and the store read the same one). Reading never
// fails; saving and deleting may. Thread: any (each implementation says how).

#include <cstdint>
#include <optional>
#include <string>

#include "NorvFeedbackKit/FeedbackKeychainError.h"
#include "base/Expected.h"

namespace tessora::feedback {

class FeedbackTokenStoring {
public:
    virtual ~FeedbackTokenStoring() = default;

    // None when nothing is stored or the store cannot be read.
    virtual std::optional<std::string> token(std::int64_t ticketID) const = 0;
    // Stores or replaces the ticket's token.
    virtual base::Expected<void, FeedbackKeychainError> saveToken(const std::string& token,
                                                                  std::int64_t ticketID) = 0;
    // A token that is not there is no failure.
    virtual base::Expected<void, FeedbackKeychainError> deleteToken(std::int64_t ticketID) = 0;
    // Every token of this store; none stored is no failure.
    virtual base::Expected<void, FeedbackKeychainError> deleteAll() = 0;
};

}  // namespace tessora::feedback
