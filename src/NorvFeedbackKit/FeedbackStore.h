#pragma once
// The feedback kit's model of the feedback form, the ticket history and the support replies.
// The application makes one at start-up and keeps it for the process's life; the feedback
// window only hands it on. Thread: main.
// Least layer until the feedback issue: it keeps its configuration (raising a reply-check
// interval below 900 s to 900 s) and contacts nothing; creating it logs once that feedback is
// not available yet.

#include <functional>
#include <optional>
#include <string>

namespace tessora::base {
class UserDefaults;
}

namespace tessora::feedback {

struct FeedbackConfiguration {
    std::string productID{};
    // Base addresses of the feedback service and of the support API; configuration.
    std::string baseURL{};
    std::string supportBaseURL{};
    // The client header of every request.
    std::string clientHeaderValue{};
    std::string channel{};
    // The signed-in account's token; none when the product has no sign-in.
    std::function<std::optional<std::string>()> accessTokenProvider{};
    std::optional<std::string> productName{};
    std::string supportEmail{};
    bool checksForReplies = false;
    // Seconds between automatic reply checks.
    double replyCheckInterval = 10800;
};

class FeedbackStore {
public:
    // Checking more often than every 15 minutes would only load the service.
    static constexpr double shortestReplyCheckInterval = 900;

    FeedbackStore(FeedbackConfiguration configuration, base::UserDefaults& defaults);

    const FeedbackConfiguration& configuration() const { return m_configuration; }

private:
    FeedbackConfiguration m_configuration;
    base::UserDefaults& m_defaults;
};

}  // namespace tessora::feedback
