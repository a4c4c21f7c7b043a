// The hot keys through the desktop portal's global shortcuts, on a bus daemon of the test's own
// where a fake portal owns org.freedesktop.portal.Desktop: the session and the six bindings, an
// activation reaching the callback, the session closed at destruction; and a portal without the
// interface, or none at all, leaving the centre without hot keys. Thread: the test's (Qt's main
// thread); the fake answers on QtDBus's thread, so what it records is guarded.

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QVariantMap>

#include "NorvKamera/PrivateBusDaemon.h"
#include "NorvKamera/core/HotKeyCenter.h"
#include "base/Log.h"
#include "base/QtTestApp.h"

namespace tessora::test {

// A shortcut on the wire, for the fake's answer to BindShortcuts: (id, {…}).
struct WireShortcut {
    // The action's name, as actionName() gives it; an activation carries the same id back.
    QString id;
    // The shortcut's named properties; the test reads "description" and "preferred_trigger" from
    // it.
    QVariantMap info;
};

}  // namespace tessora::test

// The macro specialises a Qt template and so has to stand at global scope, which is why the
// namespace is closed before it and opened again after it.
Q_DECLARE_METATYPE(tessora::test::WireShortcut)

namespace tessora::test {

// Writes the D-Bus structure (sa{sv}). The order of the fields is the wire format, so it must stay
// the same as in operator>> below.
QDBusArgument& operator<<(QDBusArgument& argument, const WireShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.info;
    argument.endStructure();
    return argument;
}

// Runs for each element when BindShortcuts' list is streamed out of its argument. The stream
// operators for a QList look for this one by the element's type.
const QDBusArgument& operator>>(const QDBusArgument& argument, WireShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.info;
    argument.endStructure();
    return argument;
}

namespace {

using Action = HotKeyCenter::Action;

// Also the prefix of the session and request paths that pathFor() builds, so registering the fake
// here with SubPath covers those as well.
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const std::string unavailableLine = "Globale Tastenkürzel: auf diesem System nicht verfügbar";

// The portal as the desktop offers it: with or without GlobalShortcuts. It answers each request
// at once with a granted Response on the request path built from the caller's name and token.
class FakePortal final : public QDBusVirtualObject {
public:
    // Both types must be registered before a message carries them: QtDBus takes the element's and
    // the list's signature from this registration, and BindShortcuts' answer sends the list.
    explicit FakePortal(bool offersShortcuts) : m_offers(offersShortcuts) {
        qDBusRegisterMetaType<WireShortcut>();
        qDBusRegisterMetaType<QList<WireShortcut>>();
    }

    QString introspect(const QString&) const override { return {}; }

    // True means the message has been answered here; false leaves QtDBus to send the caller an
    // error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Held for the whole message, so a getter sees a message's name together with the values
        // recorded from it, or neither.
        const std::lock_guard lock(m_sperre);
        // Recorded before anything is decided, so refused calls are listed too. The test without
        // the interface relies on this to show that nothing followed the Get.
        m_members.push_back(message.member());
        const QList<QVariant> arguments = message.arguments();
        // A property read, with the interface's name as argument 0. A portal with shortcuts
        // answers with an unsigned 1 in a variant, one without them with UnknownInterface, from
        // which the centre has to conclude that it has no hot keys.
        if (message.member() == "Get") {
            if (m_offers && arguments.value(0).toString() == shortcutsInterface)
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(1u))));
            else
                connection.send(message.createErrorReply(
                    QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
                    QStringLiteral("no such interface")));
            return true;
        }
        if (!m_offers) return false;
        if (message.member() == "CreateSession") {
            const QVariantMap options = qdbus_cast<QVariantMap>(arguments.value(0));
            // Kept so that the test can compare it with the session named in BindShortcuts and
            // with the path that Close is called on.
            m_session = pathFor(message, "session",
                                options.value(QStringLiteral("session_handle_token")).toString());
            // The handle travels as a plain string in the results, whereas BindShortcuts brings it
            // back as an object path.
            answer(message, connection, options,
                   {{QStringLiteral("session_handle"), m_session}});
            return true;
        }
        if (message.member() == "BindShortcuts") {
            m_boundSession = arguments.value(0).value<QDBusObjectPath>().path();
            QList<WireShortcut> shortcuts;
            // A list of structures arrives still marshalled inside a QDBusArgument, so it is
            // streamed out explicitly with the operator above.
            arguments.value(1).value<QDBusArgument>() >> shortcuts;
            // Replaces what an earlier call bound, so bound() shows the latest BindShortcuts
            // alone; six entries there mean six in a single call.
            m_bound.assign(shortcuts.begin(), shortcuts.end());
            // Sends the requested list back unchanged, which grants each shortcut. The options are
            // argument 3 here, not 0 as in CreateSession.
            answer(message, connection, qdbus_cast<QVariantMap>(arguments.value(3)),
                   {{QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts)}});
            return true;
        }
        // Close names its session by the object it is called on, so the path is what gets
        // recorded.
        if (message.member() == "Close") {
            m_closed.push_back(message.path());
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

    // This getter and those below return copies made under the lock, so the test can go through
    // them while QtDBus's thread goes on recording.
    std::vector<QString> members() const {
        const std::lock_guard lock(m_sperre);
        return m_members;
    }
    QString session() const {
        const std::lock_guard lock(m_sperre);
        return m_session;
    }
    QString boundSession() const {
        const std::lock_guard lock(m_sperre);
        return m_boundSession;
    }
    std::vector<WireShortcut> bound() const {
        const std::lock_guard lock(m_sperre);
        return m_bound;
    }
    std::vector<QString> closed() const {
        const std::lock_guard lock(m_sperre);
        return m_closed;
    }

private:
    // A caller ":1.42" with the token "t1" and the kind "session" gives
    // /org/freedesktop/portal/desktop/session/1_42/t1: mid(1) drops the colon and the dots become
    // underscores. The caller knows its own name and token, so it can work out the path before any
    // answer arrives.
    static QString pathFor(const QDBusMessage& message, const char* kind, const QString& token) {
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        return QStringLiteral("%1/%2/%3/%4").arg(portalPath, QLatin1String(kind), sender, token);
    }

    // Answers in the portal's two steps: the method's reply carries only the request's path, and
    // the outcome follows as a Response signal on that path. Nothing waits between the two, so a
    // caller that begins listening only after the reply could miss the signal.
    static void answer(const QDBusMessage& message, const QDBusConnection& connection,
                       const QVariantMap& options, const QVariantMap& results) {
        const QString request =
            pathFor(message, "request", options.value(QStringLiteral("handle_token")).toString());
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage response = QDBusMessage::createSignal(
            request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << 0u << results;
        connection.send(response);
    }

    // Never changes after construction.
    const bool m_offers;
    mutable std::mutex m_sperre;
    std::vector<QString> m_members;
    QString m_session;
    QString m_boundSession;
    std::vector<WireShortcut> m_bound;
    std::vector<QString> m_closed;
};

long unavailableLines(const base::LogCapture& capture) {
    const auto entries = capture.entries();
    return std::count_if(entries.begin(), entries.end(), [](const base::LogEntry& entry) {
        return entry.level == base::LogLevel::info && entry.message == unavailableLine;
    });
}

// Sends the signal with the signature osta{sv}; the qulonglong is what makes the zero timestamp a
// t. Returns void because ASSERT_TRUE needs that, and a failed assertion leaves only this helper,
// not the test that called it.
void activate(QDBusConnection& portal, const QString& session, const QString& id) {
    QDBusMessage signal =
        QDBusMessage::createSignal(portalPath, shortcutsInterface, QStringLiteral("Activated"));
    signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(0)
           << QVariantMap();
    ASSERT_TRUE(portal.send(signal));
}

TEST(HotKeyPortalTest, BindsTheSixShortcutsAndHandsAnActivationToTheCallback) {
    qtTestApp();
    PrivateBusDaemon bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon does not start here";
    FakePortal fake(true);
    QDBusConnection portal = bus.connect("portal");
    // The name and the object must be in place before the centre is made, or it could find no
    // portal and give up.
    ASSERT_TRUE(portal.registerService("org.freedesktop.portal.Desktop"));
    ASSERT_TRUE(portal.registerVirtualObject(portalPath, &fake, QDBusConnection::SubPath));

    base::LogCapture capture;
    std::vector<Action> pressed;
    // On the heap, so that the test can destroy the centre midway and watch the session being
    // closed.
    auto centre = std::make_unique<HotKeyCenter>(
        [&](Action action) { pressed.push_back(action); },
        std::make_shared<QDBusConnection>(bus.connect("centre")));
    // The bindings come through several messages, so registered() fills only while the event loop
    // runs.
    ASSERT_TRUE(pumpUntil([&] { return centre->registered().size() == 6; },
                          std::chrono::seconds(30)));
    EXPECT_EQ(centre->registered(),
              std::vector<Action>(allHotKeyActions.begin(), allHotKeyActions.end()));
    EXPECT_EQ(unavailableLines(capture), 0);

    const std::vector<WireShortcut> bound = fake.bound();
    ASSERT_EQ(bound.size(), 6u);
    // In the order of allHotKeyActions: index 0 is togglePrivacy with CTRL+ALT+LOGO+p, index 5 is
    // toggleClip with CTRL+ALT+LOGO+r.
    const char letters[] = "pbfanr";
    for (std::size_t i = 0; i < bound.size(); ++i) {
        SCOPED_TRACE(i);
        const Action action = allHotKeyActions[i];
        EXPECT_EQ(bound[i].id.toStdString(), actionName(action));
        EXPECT_EQ(bound[i].info.value("description").toString(), title(action));
        EXPECT_EQ(bound[i].info.value("preferred_trigger").toString().toStdString(),
                  std::string("CTRL+ALT+LOGO+") + letters[i]);
    }
    const QString session = fake.session();
    EXPECT_EQ(fake.boundSession(), session);

    // A signal of another session and an id that is not ours go first; signals of one sender
    // arrive in order, so once the freeze is in, they have been handled.
    activate(portal, session + "x", QStringLiteral("toggleBlack"));
    activate(portal, session, QStringLiteral("somethingElse"));
    activate(portal, session, QStringLiteral("toggleFreeze"));
    ASSERT_TRUE(pumpUntil([&] { return !pressed.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(pressed, std::vector<Action>{Action::toggleFreeze});

    centre.reset();
    // Close is recorded on another thread after the destructor has sent it, so the test waits for
    // it instead of reading at once.
    ASSERT_TRUE(pumpUntil([&] { return !fake.closed().empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(fake.closed(), std::vector<QString>{session});
}

// Both rounds must end alike, though they fail differently: in the first a portal refuses the Get,
// in the second nobody owns the portal's name on the bus.
TEST(HotKeyPortalTest, WithoutTheInterfaceItSaysSoOnceAndBindsNothing) {
    qtTestApp();
    for (const bool portalRuns : {true, false}) {
        SCOPED_TRACE(portalRuns ? "a portal without global shortcuts" : "no portal");
        PrivateBusDaemon bus;
        if (!bus.running()) GTEST_SKIP() << "dbus-daemon does not start here";
        FakePortal fake(false);
        QDBusConnection portal = bus.connect("portal");
        if (portalRuns) {
            ASSERT_TRUE(portal.registerService("org.freedesktop.portal.Desktop"));
            ASSERT_TRUE(portal.registerVirtualObject(portalPath, &fake, QDBusConnection::SubPath));
        }
        base::LogCapture capture;
        HotKeyCenter centre([](Action) {},
                            std::make_shared<QDBusConnection>(bus.connect("centre")));
        // Waits for at least one line, not exactly one, so that a line logged twice fails the
        // count below instead of running into the timeout.
        ASSERT_TRUE(pumpUntil([&] { return unavailableLines(capture) > 0; },
                              std::chrono::seconds(30)));
        EXPECT_EQ(unavailableLines(capture), 1);
        EXPECT_TRUE(centre.registered().empty());
        if (portalRuns) {
            // One Get and nothing more: the centre must not try CreateSession after the refusal.
            EXPECT_EQ(fake.members(), std::vector<QString>{"Get"});
        }
    }
}

}  // namespace
}  // namespace tessora::test
