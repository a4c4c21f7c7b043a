/*
 * Connects feedback stores with desktop notifications in both directions. A registered store hands
 * its reply notices to post, which shows them unless the user is already looking at the replies; a
 * click comes back through the centre and the delegate to handle, which opens the matching entry
 * in the store. Clicks for a product without a living store wait until one registers. Tickets that
 * become read have their notifications withdrawn. All of this shares one process-wide table of
 * registrations, waiting clicks and the centre.
 */
#include "NorvFeedbackKit/FeedbackNotifications.h"

#include <map>
#include <string>
#include <utility>

#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>

#include "NorvFeedbackKit/FeedbackFocus.h"
#include "NorvFeedbackKit/FeedbackHistory.h"
#include "NorvFeedbackKit/FeedbackNotificationDelegate.h"
#include "NorvFeedbackKit/FeedbackStore.h"
#include "NorvFeedbackKit/FeedbackStrings.h"
#include "base/KitStrings.h"
#include "base/Uuid.h"

namespace tessora::feedback {
namespace {

// Held by pointer and not copied: the destructor cuts the connection, so a destroyed copy would
// silence the original.
struct Registration {
    QPointer<FeedbackStore> store;
    // Withdraws the notifications of read tickets; ends with the registration.
    QMetaObject::Connection subscription;

    ~Registration() { QObject::disconnect(subscription); }
};

struct PendingFocus {
    std::optional<base::Uuid> entryID;
    std::optional<std::int64_t> replyID;
};

// Main-thread state for the process's life.
struct Tables {
    // Keyed by product id; a registration outlasts its store, whose QPointer then reads null.
    std::map<std::string, std::unique_ptr<Registration>> registrations;
    // Holds at most one click per product; a later one replaces it.
    std::map<std::string, PendingFocus> pendingFocus;
    std::unique_ptr<FeedbackNotificationCentre> centre;
    std::function<bool()> isActive;
};

Tables& tables() {
    static Tables state;
    return state;
}

bool applicationIsActive() {
    // Without an override, a process with no QGuiApplication counts as inactive.
    if (tables().isActive) return tables().isActive();
    const auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return application && application->applicationState() == Qt::ApplicationActive;
}

void forwardResponses(FeedbackNotificationCentre& centre) {
    centre.onResponse = [](const FeedbackNotificationResponse& response) {
        // The delegate is looked up for each response, so one installed or reset later takes
        // effect without touching the centre; with none the response is dropped.
        if (const FeedbackNotificationDelegate* delegate = FeedbackNotificationDelegate::shared()) {
            delegate->didReceive(response);
        }
    };
}

// The product key marks a notification as the kit's: a missing key or a value that is not a string
// means it belongs to someone else.
std::optional<std::string> productOf(const QVariantMap& userInfo) {
    const auto product = userInfo.find(QString::fromLatin1(FeedbackNotifications::productKey));
    if (product == userInfo.end() || product->typeId() != QMetaType::QString) return std::nullopt;
    return product->toString().toStdString();
}

FeedbackStore* livingStore(const std::string& productID) {
    const auto found = tables().registrations.find(productID);
    return found == tables().registrations.end() ? nullptr : found->second->store.data();
}

void openFocus(FeedbackStore& store, const PendingFocus& target) {
    if (target.entryID) {
        if (const auto entry = store.history().entry(*target.entryID)) {
            // The first reply still unread wins over the one the notification named, as that may
            // have been read since.
            const std::optional<std::int64_t> reply = entry->firstUnreadReplyID() ? entry->firstUnreadReplyID()
                                                                                 : target.replyID;
            store.open(FeedbackFocus::make(*target.entryID, reply));
            return;
        }
    }
    // Reached when the target carries no entry id or the history does not know it.
    store.open(store.firstUnreadFocus());
}

void withdrawRead(const std::string& productID, const FeedbackHistoryEntries& entries,
                  std::optional<std::vector<std::int64_t>>& previous) {
    std::vector<std::int64_t> read;
    for (const FeedbackHistoryEntry& entry : entries) {
        if (entry.ticketID && !entry.hasUnread()) read.push_back(*entry.ticketID);
    }
    // `previous` starts unset, which differs even from an empty list, so the first call goes on.
    // With ticket 7 read and 9 unread the list is {7}, and a later change that leaves it {7} ends
    // here.
    if (previous == read) return;
    previous = read;
    std::vector<QString> identifiers;
    for (const std::int64_t ticket : read) {
        identifiers.push_back(FeedbackNotifications::requestIdentifier(productID, ticket));
    }
    FeedbackNotifications::centre().removeDelivered(identifiers);
}

}  // namespace

bool FeedbackNotifications::isEnabled() { return !tables().registrations.empty(); }

void FeedbackNotifications::registerStore(FeedbackStore& store) {
    const std::string productID = store.configuration().productID;
    auto registration = std::make_unique<Registration>();
    registration->store = &store;
    store.replyNoticeHandler = [weak = QPointer<FeedbackStore>(&store)](std::vector<FeedbackReplyNotice> notices) {
        // The coroutine takes its values as parameters, not captures: parameters are kept in its
        // frame, while captures would die with the temporary lambda at the first suspension.
        return [](QPointer<FeedbackStore> store, std::vector<FeedbackReplyNotice> notices) -> QCoro::Task<> {
            if (store) co_await post(*store, std::move(notices));
        }(weak, std::move(notices));
    };
    // The current entries now, then every new list; only a changed list of read tickets acts.
    auto previous = std::make_shared<std::optional<std::vector<std::int64_t>>>();
    registration->subscription = QObject::connect(
        &store.history(), &FeedbackHistory::entriesChanged, &store,
        [productID, previous](const FeedbackHistoryEntries& entries) { withdrawRead(productID, entries, *previous); });
    withdrawRead(productID, store.history().entries(), *previous);
    // Registering a product again destroys its former registration, and with it the old store's
    // subscription.
    tables().registrations[productID] = std::move(registration);

    if (const auto pending = tables().pendingFocus.find(productID); pending != tables().pendingFocus.end()) {
        // Copied and erased before opening, so a waiting click is used once.
        const PendingFocus target = pending->second;
        tables().pendingFocus.erase(pending);
        openFocus(store, target);
    }
}

QCoro::Task<FeedbackNotificationAuthorization> FeedbackNotifications::authorizationStatus() {
    co_return co_await centre().authorizationStatus();
}

QCoro::Task<bool> FeedbackNotifications::requestAuthorization() {
    // A server that answers shows what we post; there is nothing more to ask for.
    co_return co_await centre().authorizationStatus() == FeedbackNotificationAuthorization::authorized;
}

bool FeedbackNotifications::isFeedbackNotification(const QVariantMap& userInfo) {
    return productOf(userInfo).has_value();
}

bool FeedbackNotifications::handle(const FeedbackNotificationResponse& response) {
    const auto productID = productOf(response.userInfo);
    if (!productID) return false;
    // A dismissal is the kit's, so it is claimed and kept from the fallback, but opens nothing.
    if (response.isDismiss()) return true;
    PendingFocus target;
    const QString entryText = response.userInfo.value(QString::fromLatin1(entryKey)).toString();
    target.entryID = base::Uuid::parse(entryText.toStdString());
    const QVariant reply = response.userInfo.value(QString::fromLatin1(replyKey));
    // content stores a qlonglong; the other integer types listed are accepted as well, and a value
    // of another kind leaves the reply unset.
    const int type = reply.typeId();
    if (type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt ||
        type == QMetaType::ULongLong) {
        target.replyID = reply.toLongLong();
    }
    if (FeedbackStore* store = livingStore(*productID)) {
        openFocus(*store, target);
    } else {
        tables().pendingFocus[*productID] = target;
    }
    return true;
}

std::optional<FeedbackPresentationOptions> FeedbackNotifications::presentationOptions(const QVariantMap& userInfo) {
    const auto productID = productOf(userInfo);
    if (!productID) return std::nullopt;
    const FeedbackStore* store = livingStore(*productID);
    // Both conditions must hold to hold back a notification: a store showing its replies in an
    // inactive application still notifies.
    if (store && store->isShowingReplies && applicationIsActive()) return FeedbackPresentationOptions{};
    return FeedbackPresentationOptions::all();
}

// The same product and ticket give the same text, so a second reply replaces the first
// notification and withdrawRead can find it: product "notes", ticket 12 gives
// "software.ombrelon.feedback.notes.ticket.12".
QString FeedbackNotifications::requestIdentifier(const std::string& productID, std::int64_t ticketID) {
    return QStringLiteral("software.ombrelon.feedback.%1.ticket.%2")
        .arg(QString::fromStdString(productID))
        .arg(ticketID);
}

FeedbackNotificationContent FeedbackNotifications::content(const FeedbackReplyNotice& notice,
                                                           const std::string& productID,
                                                           const std::string& productName) {
    const base::KitStrings& strings = feedbackStrings();
    constexpr std::string_view bodyKey = "%@ · Ticket #%@ · %@";
    FeedbackNotificationContent content;
    content.identifier = requestIdentifier(productID, notice.ticketID);
    content.title = QString::fromStdString(strings.text("notification.title", "Reply from support"));
    content.body = QString::fromStdString(strings.format(
        bodyKey, bodyKey, {productName, std::to_string(notice.ticketID), notice.categoryTitle}));
    content.threadIdentifier = QStringLiteral("software.ombrelon.feedback.%1").arg(QString::fromStdString(productID));
    // This is what handle reads back after a click; the first reply id stands for the whole
    // notice.
    content.userInfo = {
        {QString::fromLatin1(productKey), QString::fromStdString(productID)},
        {QString::fromLatin1(entryKey), QString::fromStdString(notice.entryID.text())},
        {QString::fromLatin1(replyKey), qlonglong(notice.replyIDs.empty() ? 0 : notice.replyIDs.front())},
    };
    return content;
}

QCoro::Task<> FeedbackNotifications::post(FeedbackStore& store, std::vector<FeedbackReplyNotice> notices) {
    QPointer<FeedbackStore> weak(&store);
    if (store.isShowingReplies && applicationIsActive()) co_return;
    // The store may be destroyed during this wait, so it is reached only through `weak`
    // afterwards.
    const FeedbackNotificationAuthorization status = co_await authorizationStatus();
    if (status != FeedbackNotificationAuthorization::authorized &&
        status != FeedbackNotificationAuthorization::provisional) {
        co_return;
    }
    if (!weak || notices.empty()) co_return;
    // Copied out so that the loop, which waits again for each notice shown, does not need the
    // store.
    const std::string productID = weak->configuration().productID;
    const std::string productName = weak->context().productName;
    for (const FeedbackReplyNotice& notice : notices) {
        FeedbackNotificationContent next = content(notice, productID, productName);
        // Asked anew for each notice, as the user may have opened the replies while an earlier one
        // was being sent.
        const auto options = presentationOptions(next.userInfo);
        if (!options || options->isEmpty()) continue;
        next.playsSound = options->sound;
        // A refused notification is skipped; the next one still goes out.
        co_await centre().add(std::move(next));
    }
}

FeedbackNotificationCentre& FeedbackNotifications::centre() {
    Tables& state = tables();
    if (!state.centre) {
        state.centre = std::make_unique<FeedbackNotificationCentre>(QDBusConnection::sessionBus());
        forwardResponses(*state.centre);
    }
    return *state.centre;
}

void FeedbackNotifications::installCentre(std::unique_ptr<FeedbackNotificationCentre> centre) {
    tables().centre = std::move(centre);
    // An empty pointer is allowed: the next use of centre() then makes one on the session bus.
    if (tables().centre) forwardResponses(*tables().centre);
}

void FeedbackNotifications::setApplicationIsActive(std::function<bool()> isActive) {
    tables().isActive = std::move(isActive);
}

void FeedbackNotifications::reset() {
    Tables& state = tables();
    state.registrations.clear();
    state.pendingFocus.clear();
    state.centre.reset();
    state.isActive = {};
    FeedbackNotificationDelegate::reset();
}

}  // namespace tessora::feedback
