/*
 * Talks to the desktop's notification server over D-Bus and remembers what it showed. Two maps
 * work as a pair: identifier to server id, used to replace or withdraw, and server id to user
 * info, used to give a click its context. Adding fills both once the server has answered;
 * withdrawing and the closed signal clear both. Signals arrive for other programs' notifications
 * too, and those are passed on with empty user info.
 */
#include "NorvFeedbackKit/FeedbackNotificationCentre.h"

#include <utility>

#include <QCoroDBusPendingReply>
#include <QDBusPendingReply>
#include <QStringList>

#include "base/Log.h"

namespace tessora::feedback {
namespace {

constexpr base::Log log{"software.ombrelon.feedback", "replies"};

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

FeedbackNotificationCentre::FeedbackNotificationCentre(QDBusConnection bus, Options options, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_options(std::move(options)) {
    // From whoever owns the name now or later: the server may start after us.
    m_bus.connect(QString(), path, interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(actionInvoked(uint, QString)));
    m_bus.connect(QString(), path, interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(notificationClosed(uint, uint)));
}

FeedbackNotificationCentre::~FeedbackNotificationCentre() = default;

QDBusMessage FeedbackNotificationCentre::call(const QString& method) const {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setAutoStartService(m_options.startsServer);
    return message;
}

QCoro::Task<FeedbackNotificationAuthorization> FeedbackNotificationCentre::authorizationStatus() {
    QDBusPendingReply<QString, QString, QString, QString> reply =
        m_bus.asyncCall(call(QStringLiteral("GetServerInformation")));
    co_await reply;
    co_return reply.isValid() ? FeedbackNotificationAuthorization::authorized
                              : FeedbackNotificationAuthorization::notDetermined;
}

QCoro::Task<bool> FeedbackNotificationCentre::add(FeedbackNotificationContent content) {
    const auto shown = m_idsByIdentifier.find(content.identifier);
    // An id of 0 asks the server for a new notification; a known one is replaced in place.
    const std::uint32_t replaces = shown == m_idsByIdentifier.end() ? 0 : shown->second;
    QVariantMap hints{{QStringLiteral("desktop-entry"), m_options.desktopEntry}};
    if (content.playsSound) hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    QDBusMessage message = call(QStringLiteral("Notify"));
    // The arguments must keep the order and D-Bus types of Notify, hence the casts; the "default"
    // action makes a click report back, and -1 leaves the timeout to the server.
    message << m_options.appName << uint(replaces) << m_options.desktopEntry << content.title << content.body
            << QStringList{QStringLiteral("default"), QString()} << hints << int(-1);
    QDBusPendingReply<uint> reply = m_bus.asyncCall(message);
    co_await reply;
    if (!reply.isValid()) {
        log.error("Benachrichtigung nicht gezeigt: %{public}s", reply.error().message().toStdString());
        co_return false;
    }
    // The maps may have changed during the wait, so the iterator from before it is not used again.
    const std::uint32_t id = reply.value();
    // The server may have given a new id when the old notification was gone meanwhile.
    if (const auto old = m_idsByIdentifier.find(content.identifier);
        old != m_idsByIdentifier.end() && old->second != id) {
        // If the identifier had id 5 and the server now gave 9, the entry for 5 goes; with 5 again
        // it stays and is overwritten below.
        m_userInfo.erase(old->second);
    }
    m_idsByIdentifier[content.identifier] = id;
    m_userInfo[id] = std::move(content.userInfo);
    co_return true;
}

void FeedbackNotificationCentre::removeDelivered(const std::vector<QString>& identifiers) {
    for (const QString& identifier : identifiers) {
        const auto shown = m_idsByIdentifier.find(identifier);
        if (shown == m_idsByIdentifier.end()) continue;
        QDBusMessage message = call(QStringLiteral("CloseNotification"));
        message << uint(shown->second);
        m_bus.asyncCall(message);
        // Forgotten without waiting for the server, so the closed signal that follows finds no
        // user info. The id is passed by value, which lets forget erase the entry `shown` points
        // to.
        forget(shown->second);
    }
}

std::optional<std::uint32_t> FeedbackNotificationCentre::shownID(const QString& identifier) const {
    const auto shown = m_idsByIdentifier.find(identifier);
    if (shown == m_idsByIdentifier.end()) return std::nullopt;
    return shown->second;
}

void FeedbackNotificationCentre::forget(std::uint32_t id) {
    m_userInfo.erase(id);
    std::erase_if(m_idsByIdentifier, [id](const auto& shown) { return shown.second == id; });
}

void FeedbackNotificationCentre::actionInvoked(uint id, const QString& action) {
    // A click does not forget the notification; its user info stays for the closed signal.
    const auto info = m_userInfo.find(id);
    const FeedbackNotificationResponse response{id, info == m_userInfo.end() ? QVariantMap() : info->second, action};
    if (onResponse) onResponse(response);
}

void FeedbackNotificationCentre::notificationClosed(uint id, uint reason) {
    const auto info = m_userInfo.find(id);
    const bool ours = info != m_userInfo.end();
    FeedbackNotificationResponse response{id, ours ? info->second : QVariantMap(),
                                          QString::fromLatin1(FeedbackNotificationResponse::dismissAction)};
    // The response already holds a copy of the user info, so the entries can go before the handler
    // runs.
    if (ours) forget(id);
    // Expired or withdrawn notifications are not reported, only a user's dismissal.
    if (reason == dismissedByUser && onResponse) onResponse(response);
}

}  // namespace tessora::feedback
