#pragma once
// How the application sets up the feedback kit: the product, where the feedback and support
// service lives, the client header, the account token and the reply checks. The fields start
// at the defaults below; normalized() gives the form every user of it works with (base
// addresses ending in "/", a reply-check interval of at least 900 s). Thread: any; plain value.

#include <functional>
#include <optional>
#include <string>

namespace tessora::feedback {

struct FeedbackConfiguration {
    // https://<update host>/api/desktop-licenses/
    static std::string defaultBaseURL();
    // https://<account host>/api/support/, the same address as NorvAPI::support().
    static std::string defaultSupportBaseURL();
    static constexpr const char* defaultClientHeaderValue = "linux";
    static std::string defaultSupportEmail();
    static constexpr double defaultReplyCheckInterval = 10800;
    // Checking more often than every 15 minutes would only load the service.
    static constexpr double shortestReplyCheckInterval = 900;

    std::string productID{};
    // New feedback goes to this base + "feedback".
    std::string baseURL = defaultBaseURL();
    // Every ticket request goes to this base + its path.
    std::string supportBaseURL = defaultSupportBaseURL();
    // The value of "X-Norv-Client" on every request.
    std::string clientHeaderValue = defaultClientHeaderValue;
    std::string channel = "direct";
    // The signed-in account's token, asked on the main thread; none when the product has no
    // sign-in.
    std::function<std::optional<std::string>()> accessTokenProvider{};
    std::optional<std::string> productName{};
    std::string supportEmail = defaultSupportEmail();
    bool checksForReplies = false;
    // Seconds between automatic reply checks.
    double replyCheckInterval = defaultReplyCheckInterval;

    bool isAuthenticated() const { return bool(accessTokenProvider); }
    bool hasAccountProvider() const { return bool(accessTokenProvider); }

    // The addresses with a trailing "/" and the interval raised to 900 s (also from NaN).
    FeedbackConfiguration normalized() &&;
    FeedbackConfiguration normalized() const&;

    // A base address with a trailing "/": unchanged when it has one, else with "/" appended
    // when that still parses as a URL, else unchanged.
    static std::string normalizedBaseURL(const std::string& address);
};

}  // namespace tessora::feedback
