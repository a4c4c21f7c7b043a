#pragma once
// The feedback kit's model of the feedback form, the ticket history and the support replies.
// The application makes one at start-up and keeps it for the process's life; the feedback
// window only hands it on. Thread: main.
// Least layer until the store itself is built: it keeps its configuration (normalised once, so
// a reply-check interval below 900 s becomes 900 s) and contacts nothing; creating it logs once
// that feedback is not available yet.

#include "NorvFeedbackKit/FeedbackConfiguration.h"

namespace tessora::base {
class UserDefaults;
}

namespace tessora::feedback {

class FeedbackStore {
public:
    static constexpr double shortestReplyCheckInterval =
        FeedbackConfiguration::shortestReplyCheckInterval;

    FeedbackStore(FeedbackConfiguration configuration, base::UserDefaults& defaults);

    const FeedbackConfiguration& configuration() const { return m_configuration; }

private:
    FeedbackConfiguration m_configuration;
    base::UserDefaults& m_defaults;
};

}  // namespace tessora::feedback
