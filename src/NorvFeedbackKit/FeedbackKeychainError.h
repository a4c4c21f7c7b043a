#pragma once
// Why a token store could not save or delete a ticket's token. Thread: any; plain value.

#include <string>

namespace tessora::feedback {

struct FeedbackKeychainError {
    enum class Kind {
        // The Secret Service refused (or is missing); `code` and `message` are its GError's.
        osStatus,
        // The token is not UTF-8; nothing was stored.
        encoding,
    };

    Kind kind = Kind::osStatus;
    int code = 0;
    std::string message{};

    static FeedbackKeychainError osStatus(int code, std::string message) {
        return {Kind::osStatus, code, std::move(message)};
    }
    static FeedbackKeychainError encoding() { return {Kind::encoding, 0, {}}; }

    bool operator==(const FeedbackKeychainError&) const = default;
};

// For logs: "osStatus(<code>, <message>)" or "encoding"; never holds a token.
std::string describe(const FeedbackKeychainError& error);

}  // namespace tessora::feedback
