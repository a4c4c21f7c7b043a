// fake-notifications
// Serves org.freedesktop.Notifications on the session bus (DBUS_SESSION_BUS_ADDRESS) and prints
// every call as one JSON line on stdout: {"ready":true} once it owns the name, then
// {"call":"Notify",…} with all arguments and the id given, {"call":"CloseNotification","id":N},
// {"call":"GetServerInformation"} and {"call":"GetCapabilities"}. Lines on stdin emit signals:
//   action ID KEY     ActionInvoked(ID, KEY)
//   close ID REASON   NotificationClosed(ID, REASON)
// CloseNotification emits NotificationClosed(ID, 3) as servers do. Ends at the end of stdin.

#include <cstdio>
#include <iostream>
#include <string>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QVariantMap>

#include <nlohmann/json.hpp>
#include <unistd.h>

namespace {

// The path and interface name are used twice: main registers the object and the bus name with
// them, and emitSignal stamps them on outgoing signals. The interface text must also equal the
// Q_CLASSINFO of Server, or calls and signals would sit on different interfaces.
constexpr const char* path = "/org/freedesktop/Notifications";
constexpr const char* interface = "org.freedesktop.Notifications";

// Flushed per line, because stdout is fully buffered on a pipe and a waiting reader would see
// nothing. Invalid UTF-8 is replaced instead of making dump() throw.
void print(const nlohmann::ordered_json& line) {
    std::printf("%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    std::fflush(stdout);
}

// Signed and unsigned integers stay apart, so large unsigned values keep their sign. A type
// without a case ends as a string: a 16-bit 5 prints as "5" in quotes, and a value with no text
// form as an empty string.
nlohmann::ordered_json jsonOf(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong: return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::UChar:
    case QMetaType::ULongLong: return value.toULongLong();
    case QMetaType::Double: return value.toDouble();
    default: break;
    }
    // Unwraps a variant inside a variant, to any depth, by recursion.
    if (value.canConvert<QDBusVariant>()) return jsonOf(value.value<QDBusVariant>().variant());
    return value.toString().toStdString();
}

// Slot names and parameter types are the D-Bus contract here: ExportAllSlots publishes each slot
// under its own name, and QtDBus derives the signature from the C++ types. emitSignal is kept out
// of the slots section, so it can't be called over the bus.
class Server : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit Server(QDBusConnection bus) : m_bus(std::move(bus)) {}

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesID, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout) {
        // New notifications count up from 1, as 0 means "replaces nothing". A nonzero replacesID
        // is handed back as it is: replacing 7 returns 7 and leaves the counter alone.
        const uint id = replacesID != 0 ? replacesID : ++m_lastID;
        nlohmann::ordered_json actionList = nlohmann::ordered_json::array();
        for (const QString& action : actions) actionList.push_back(action.toStdString());
        nlohmann::ordered_json hintMap = nlohmann::ordered_json::object();
        for (auto hint = hints.begin(); hint != hints.end(); ++hint) {
            hintMap[hint.key().toStdString()] = jsonOf(hint.value());
        }
        print({{"call", "Notify"}, {"app_name", appName.toStdString()}, {"replaces_id", replacesID},
               {"app_icon", appIcon.toStdString()}, {"summary", summary.toStdString()},
               {"body", body.toStdString()}, {"actions", actionList}, {"hints", hintMap},
               {"expire_timeout", expireTimeout}, {"id", id}});
        return id;
    }

    void CloseNotification(uint id) {
        print({{"call", "CloseNotification"}, {"id", id}});
        // The suffix in 3u matters: the variant's type becomes the wire type, and a plain 3 would
        // go out as a signed integer. Any id is answered this way, known or not.
        emitSignal("NotificationClosed", {id, 3u});
    }

    QStringList GetCapabilities() {
        print({{"call", "GetCapabilities"}});
        return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("sound")};
    }

    // QtDBus sends the return value as the first output and the non-const references after it, so
    // the reply is four strings in this order.
    QString GetServerInformation(QString& vendor, QString& version, QString& protocolVersion) {
        print({{"call", "GetServerInformation"}});
        vendor = QStringLiteral("tessora tests");
        version = QStringLiteral("1");
        protocolVersion = QStringLiteral("1.2");
        return QStringLiteral("fake-notifications");
    }

public:
    void emitSignal(const char* name, const QVariantList& arguments) {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, QString::fromLatin1(name));
        signal.setArguments(arguments);
        m_bus.send(signal);
    }

private:
    QDBusConnection m_bus;
    uint m_lastID = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Server server(bus);
    // The object is registered before the name, so a client that sees the name appear already
    // finds the object behind it.
    if (!bus.isConnected() ||
        !bus.registerObject(QString::fromLatin1(path), &server, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QString::fromLatin1(interface))) {
        std::fprintf(stderr, "fake-notifications: kein Sitzungsbus oder Name vergeben\n");
        return 1;
    }
    print({{"ready", true}});

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // Holds an unfinished line between reads: "action 3 de" followed by "fault" and a newline
    // makes one command. Text without a final newline is dropped at the end of input.
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[1024];
        // One read per activation, since a second one could block the event loop that also
        // delivers the D-Bus calls.
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(chunk, std::size_t(got));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            // Runs of spaces count as one, and a command needs exactly three words, so a KEY can't
            // contain a space. An ID that is no number becomes 0.
            const QStringList words = QString::fromStdString(pending.substr(0, end)).split(' ', Qt::SkipEmptyParts);
            pending.erase(0, end + 1);
            if (words.size() == 3 && words[0] == QLatin1String("action")) {
                server.emitSignal("ActionInvoked", {words[1].toUInt(), words[2]});
            } else if (words.size() == 3 && words[0] == QLatin1String("close")) {
                server.emitSignal("NotificationClosed", {words[1].toUInt(), words[2].toUInt()});
            } else if (!words.isEmpty()) {
                std::fprintf(stderr, "fake-notifications: unbekannt: %s\n", words.join(' ').toUtf8().constData());
            }
        }
    });
    return QCoreApplication::exec();
}

#include "main.moc"
