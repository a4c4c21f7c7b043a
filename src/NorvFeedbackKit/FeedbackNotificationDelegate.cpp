#include "NorvFeedbackKit/FeedbackNotificationDelegate.h"

#include <memory>

#include "NorvFeedbackKit/FeedbackNotifications.h"

namespace tessora::feedback {
namespace {

std::unique_ptr<FeedbackNotificationDelegate>& installed() {
    static std::unique_ptr<FeedbackNotificationDelegate> delegate;
    return delegate;
}

}  // namespace

void FeedbackNotificationDelegate::install(Fallback fallback) {
    installed().reset(new FeedbackNotificationDelegate(std::move(fallback)));
    // The centre listens from now on, so a click reaches the delegate before anything is posted.
    FeedbackNotifications::centre();
}

FeedbackNotificationDelegate* FeedbackNotificationDelegate::shared() { return installed().get(); }

void FeedbackNotificationDelegate::reset() { installed().reset(); }

void FeedbackNotificationDelegate::didReceive(const FeedbackNotificationResponse& response) const {
    if (FeedbackNotifications::handle(response)) return;
    if (m_fallback) m_fallback(response);
}

}  // namespace tessora::feedback
