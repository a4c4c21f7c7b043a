#pragma once
// Reply notifications: a registered store's newly found replies are posted through the
// notification centre, withdrawn once their tickets are read, held back while the replies are
// on screen in the active application, and a click focuses the reply. Process-wide state on
// the main thread: the registrations (one per product id, never removed), the focus of clicks
// that came before their store, the centre and how to tell whether the application is active.
// The application registers no store; tessora-feedbackctl --notify does. Thread: main.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QCoroTask>
#include <QString>
#include <QVariantMap>

#include "NorvFeedbackKit/FeedbackNotificationCentre.h"
#include "NorvFeedbackKit/FeedbackReplyNotice.h"

namespace tessora::feedback {

class FeedbackStore;

struct FeedbackPresentationOptions {
    bool banner = false;
    bool list = false;
    bool sound = false;

    bool isEmpty() const { return !banner && !list && !sound; }
    static FeedbackPresentationOptions all() { return {true, true, true}; }
    bool operator==(const FeedbackPresentationOptions&) const = default;
};

class FeedbackNotifications {
public:
    static constexpr const char* productKey = "norv.feedback.product";
    static constexpr const char* entryKey = "norv.feedback.entry";
    static constexpr const char* replyKey = "norv.feedback.reply";

    FeedbackNotifications() = delete;

    static bool isEnabled();
    // Posts the store's notices from now on and withdraws the notifications of its read
    // tickets; a click that waited for this product focuses now. Replaces an earlier store of
    // the same product.
    static void registerStore(FeedbackStore& store);
    static QCoro::Task<FeedbackNotificationAuthorization> authorizationStatus();
    static QCoro::Task<bool> requestAuthorization();
    static bool isFeedbackNotification(const QVariantMap& userInfo);
    // True when the response was one of ours (then acted on).
    static bool handle(const FeedbackNotificationResponse& response);
    // None for a notification that is not ours.
    static std::optional<FeedbackPresentationOptions> presentationOptions(const QVariantMap& userInfo);

    // "software.ombrelon.feedback.<product>.ticket.<id>".
    static QString requestIdentifier(const std::string& productID, std::int64_t ticketID);
    static FeedbackNotificationContent content(const FeedbackReplyNotice& notice, const std::string& productID,
                                               const std::string& productName);
    // Posts `notices` for `store` as its reply-notice handler does.
    static QCoro::Task<> post(FeedbackStore& store, std::vector<FeedbackReplyNotice> notices);

    // The centre; until one is installed, one on the session bus.
    static FeedbackNotificationCentre& centre();
    static void installCentre(std::unique_ptr<FeedbackNotificationCentre> centre);
    // Whether the application is in front; by default the Qt application's state.
    static void setApplicationIsActive(std::function<bool()> isActive);
    // Empties both tables and drops the centre, for tests.
    static void reset();
};

}  // namespace tessora::feedback
