#include "NorvFeedbackKit/FeedbackStore.h"

#include <algorithm>
#include <utility>

#include "base/Log.h"

namespace tessora::feedback {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "feedback"};

}  // namespace

FeedbackStore::FeedbackStore(FeedbackConfiguration configuration, base::UserDefaults& defaults)
    : m_configuration(std::move(configuration)), m_defaults(defaults) {
    // A NaN interval would slip past std::max and poll without pause.
    if (!(m_configuration.replyCheckInterval >= shortestReplyCheckInterval)) {
        m_configuration.replyCheckInterval = shortestReplyCheckInterval;
    }
    log.info("Feedback ist noch nicht verfügbar");
}

}  // namespace tessora::feedback
