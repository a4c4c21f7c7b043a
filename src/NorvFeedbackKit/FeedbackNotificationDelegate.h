#pragma once
// Routes the notification centre's clicks and dismissals: the kit's own to
// FeedbackNotifications::handle, every other one to the application's handler, the fallback.
// Installed once; kept until the next install. Thread: main.

#include <functional>

#include "NorvFeedbackKit/FeedbackNotificationCentre.h"

namespace tessora::feedback {

class FeedbackNotificationDelegate {
public:
    using Fallback = std::function<void(const FeedbackNotificationResponse&)>;

    // Makes a delegate with `fallback` (may be empty) the centre's, letting go of the last one.
    static void install(Fallback fallback = {});
    // None until install; reset() drops it, for tests.
    static FeedbackNotificationDelegate* shared();
    static void reset();

    void didReceive(const FeedbackNotificationResponse& response) const;
    const Fallback& fallback() const { return m_fallback; }

private:
    explicit FeedbackNotificationDelegate(Fallback fallback) : m_fallback(std::move(fallback)) {}

    Fallback m_fallback;
};

}  // namespace tessora::feedback
