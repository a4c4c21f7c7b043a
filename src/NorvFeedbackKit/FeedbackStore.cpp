#include "NorvFeedbackKit/FeedbackStore.h"

#include <utility>

#include "base/Log.h"

namespace tessora::feedback {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "feedback"};

}  // namespace

FeedbackStore::FeedbackStore(FeedbackConfiguration configuration, base::UserDefaults& defaults)
    : m_configuration(std::move(configuration).normalized()), m_defaults(defaults) {
    log.info("Feedback ist noch nicht verfügbar");
}

}  // namespace tessora::feedback
