#pragma once
// Whether the user's login session is the one at the screen, as logind tells it: the session of
// this process (Manager.GetSessionByPID, else /org/freedesktop/login1/session/auto), its Active
// property, and its PropertiesChanged signal. When a change arrives, onConsoleChanged carries
// the new value. Without logind or without a session (CI, ssh) the answer is true and nothing
// changes, since no other user can be at the screen then.
// Thread: main; the connection's signals arrive on the main thread.

#include <QObject>
#include <QString>
#include <QDBusConnection>

class QDBusMessage;

namespace tessora {

class LoginSession final : public QObject {
    Q_OBJECT

public:
    // `bus`: the system bus in production; tests pass a private bus with a fake login1.
    explicit LoginSession(QDBusConnection bus, QObject* parent = nullptr);
    ~LoginSession() override;

    bool onConsole() const { return m_onConsole; }
    // The session object watched; empty without logind.
    const QString& sessionPath() const { return m_path; }

Q_SIGNALS:
    void onConsoleChanged(bool onConsole);

private Q_SLOTS:
    void propertiesChanged(const QString& interface, const QVariantMap& changed,
                           const QStringList& invalidated);

private:
    void readActive();

    QDBusConnection m_bus;
    QString m_path;
    bool m_onConsole = true;
};

}  // namespace tessora
