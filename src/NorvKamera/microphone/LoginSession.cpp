/*
 * Finds a logind session object with blocking D-Bus calls, then follows its Active property
 * through a signal. The constructor looks up the path, subscribes and reads the value once; from
 * then on propertiesChanged keeps m_onConsole current, from the signal's own value or by a fresh
 * read. Both ways compare with m_onConsole first, so onConsoleChanged is emitted for real changes
 * only. An empty m_path means that nothing is watched.
 */
#include "NorvKamera/microphone/LoginSession.h"

#include <unistd.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <optional>

namespace tessora {
namespace {

const QString service = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString autoPath = QStringLiteral("/org/freedesktop/login1/session/auto");
// A missing logind answers at once; a hanging one must not hold up the start for long.
constexpr int callTimeoutMs = 2000;

// Reads one property of the Session interface through Properties.Get; none on an error reply, a
// timeout or a reply without arguments.
std::optional<QVariant> sessionProperty(QDBusConnection& bus, const QString& path,
                                        const QString& name) {
    QDBusMessage get =
        QDBusMessage::createMethodCall(service, path, propertiesInterface, QStringLiteral("Get"));
    get << sessionInterface << name;
    const QDBusMessage reply = bus.call(get, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // Get wraps its result in a D-Bus variant, so the value is unpacked in two steps.
    return reply.arguments().front().value<QDBusVariant>().variant();
}

std::optional<QString> sessionByPID(QDBusConnection& bus) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, managerPath, managerInterface,
                                                       QStringLiteral("GetSessionByPID"));
    // QtDBus derives the wire type from the C++ type, and the method takes an unsigned 32-bit pid;
    // a plain pid_t would go out as a signed one.
    call << static_cast<quint32>(::getpid());
    const QDBusMessage reply = bus.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const QString path = reply.arguments().front().value<QDBusObjectPath>().path();
    // A reply of another type converts to an empty path, which counts as no session.
    if (path.isEmpty()) return std::nullopt;
    return path;
}

// "auto" names the caller's session but sends no signals; its own path does.
std::optional<QString> autoSession(QDBusConnection& bus) {
    // Also tests whether the alias leads to a session at all; if not, the caller gives up.
    const std::optional<QVariant> id = sessionProperty(bus, autoPath, QStringLiteral("Id"));
    if (!id) return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(service, managerPath, managerInterface,
                                                       QStringLiteral("GetSession"));
    call << id->toString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        const QString path = reply.arguments().front().value<QDBusObjectPath>().path();
        if (!path.isEmpty()) return path;
    }
    // The properties were readable under the alias, so the state at the start can still be had.
    return autoPath;
}

}  // namespace

LoginSession::LoginSession(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)) {
    if (!m_bus.isConnected()) return;
    std::optional<QString> path = sessionByPID(m_bus);
    if (!path) path = autoSession(m_bus);
    if (!path) return;
    m_path = *path;
    // Subscribed before the first read, so that a change between the two arrives as a signal and
    // is not lost.
    m_bus.connect(service, m_path, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                  SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    // Emits, if at all, while the constructor still runs and nobody has connected yet; the owner
    // gets the first value from onConsole().
    readActive();
}

LoginSession::~LoginSession() {
    if (!m_path.isEmpty()) {
        m_bus.disconnect(service, m_path, propertiesInterface, QStringLiteral("PropertiesChanged"),
                         this, SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    }
}

void LoginSession::readActive() {
    const std::optional<QVariant> active = sessionProperty(m_bus, m_path, QStringLiteral("Active"));
    // Unreadable: nobody else can be shown to be at the screen.
    const bool value = !active || !active->canConvert<bool>() || active->toBool();
    if (value == m_onConsole) return;
    m_onConsole = value;
    Q_EMIT onConsoleChanged(value);
}

void LoginSession::propertiesChanged(const QString& interface, const QVariantMap& changed,
                                     const QStringList& invalidated) {
    if (interface != sessionInterface) return;
    if (const auto it = changed.find(QStringLiteral("Active")); it != changed.end()) {
        const bool value = it->toBool();
        if (value == m_onConsole) return;
        m_onConsole = value;
        Q_EMIT onConsoleChanged(value);
    } else if (invalidated.contains(QStringLiteral("Active"))) {
        // An invalidated property is listed by name without its value, so it has to be fetched;
        // this blocks for up to callTimeoutMs.
        readActive();
    }
}

}  // namespace tessora
