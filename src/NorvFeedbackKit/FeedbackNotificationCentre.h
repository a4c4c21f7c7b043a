#pragma once
// The desktop's notification server (org.freedesktop.Notifications) as the kit's notification
// centre: posts with a request identifier, so a newer notification for the same identifier
// replaces the one shown; keeps each posted notification's user info by the server's id;
// withdraws by identifier; and reports clicks and dismissals. The server answers
// asynchronously; nothing here blocks. Thread: main.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace tessora::feedback {

enum class FeedbackNotificationAuthorization { notDetermined, denied, authorized, provisional };

struct FeedbackNotificationContent {
    QString identifier;
    QString title;
    QString body;
    // Kept as data: the servers know no threads.
    QString threadIdentifier;
    QVariantMap userInfo;
    bool playsSound = true;
};

// A click or a dismissal. `userInfo` is empty for a notification this centre did not post.
struct FeedbackNotificationResponse {
    static constexpr const char* defaultAction = "default";
    static constexpr const char* dismissAction = "dismiss";

    std::uint32_t notificationID = 0;
    QVariantMap userInfo;
    QString action;

    bool isDismiss() const { return action == QLatin1String(dismissAction); }
};

struct FeedbackNotificationCentreOptions {
    // Into every notification.
    QString appName = QStringLiteral("Tessora");
    QString desktopEntry = QStringLiteral("software.ombrelon.tessora");
    // Lets the bus start a server on demand; a test's own bus must not start the desktop's.
    bool startsServer = true;
};

class FeedbackNotificationCentre final : public QObject {
    Q_OBJECT
public:
    static constexpr std::uint32_t dismissedByUser = 2;

    using Options = FeedbackNotificationCentreOptions;

    // `bus` is the session bus, or a test's own.
    explicit FeedbackNotificationCentre(QDBusConnection bus, Options options = {}, QObject* parent = nullptr);
    ~FeedbackNotificationCentre() override;

    // Authorized while a server answers GetServerInformation, else not determined.
    QCoro::Task<FeedbackNotificationAuthorization> authorizationStatus();
    // Shows `content`, replacing what was shown under its identifier; false when the server
    // refused or did not answer.
    QCoro::Task<bool> add(FeedbackNotificationContent content);
    // Closes the shown notifications of these identifiers; unknown ones are skipped.
    void removeDelivered(const std::vector<QString>& identifiers);
    // The ids of what is shown, for tests.
    std::optional<std::uint32_t> shownID(const QString& identifier) const;

    // Clicks and dismissals, ours and others'.
    std::function<void(const FeedbackNotificationResponse&)> onResponse{};

private Q_SLOTS:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    QDBusMessage call(const QString& method) const;
    void forget(std::uint32_t id);

    QDBusConnection m_bus;
    Options m_options;
    std::map<QString, std::uint32_t> m_idsByIdentifier;
    std::map<std::uint32_t, QVariantMap> m_userInfo;
};

}  // namespace tessora::feedback
