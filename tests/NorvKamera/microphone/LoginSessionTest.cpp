// The console session over a fake logind on a private bus of its own: the session of this
// process or the "auto" one, its Active property at the start and through PropertiesChanged,
// and the answer true wherever logind or a session is missing.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>
#include <atomic>
#include <memory>
#include <vector>

#include "NorvKamera/PrivateBusDaemon.h"
#include "NorvKamera/microphone/LoginSession.h"
#include "NorvKamera/microphone/MicrophoneAccess.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/microphone/PrivacyModeQuelle.h"
#include "base/MainQueue.h"
#include "base/QtTestApp.h"
#include "base/UserDefaults.h"
#include "microphone-ring/TestRing.h"
#include "platform/FakePipeWireGraph.h"

namespace tessora {
namespace {

const QString login1 = QStringLiteral("org.freedesktop.login1");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString ownPath = QStringLiteral("/org/freedesktop/login1/session/_32");
const QString autoPath = QStringLiteral("/org/freedesktop/login1/session/auto");

// logind's manager and sessions as one object tree. A virtual object needs no meta-object of its
// own: every call arrives as a message and is answered by hand.
class FakeLogind final : public QDBusVirtualObject {
public:
    // False: this process has no session of its own (a service, an ssh login).
    std::atomic<bool> sessionForPid{true};
    std::atomic<bool> active{true};

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QDBusConnection bus = connection;
        const QString member = message.member();
        if (member == QStringLiteral("GetSessionByPID")) {
            if (!sessionForPid) {
                bus.send(message.createErrorReply(
                    QStringLiteral("org.freedesktop.login1.NoSessionForPID"),
                    QStringLiteral("kein")));
            } else {
                bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(ownPath))));
            }
            return true;
        }
        if (member == QStringLiteral("GetSession") && !message.arguments().isEmpty()) {
            const QString path = QStringLiteral("/org/freedesktop/login1/session/_3") +
                                 message.arguments().front().toString();
            bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
            return true;
        }
        if (member == QStringLiteral("Get") && message.arguments().size() == 2 &&
            (message.path() == ownPath || message.path() == autoPath)) {
            const QString name = message.arguments().at(1).toString();
            QVariant value;
            if (name == QStringLiteral("Active")) value = active.load();
            if (name == QStringLiteral("Id")) value = QStringLiteral("2");
            if (!value.isValid()) return false;
            bus.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
            return true;
        }
        return false;
    }
};

// A dbus-daemon of the test's own, and logind's objects served from a thread of their own, so
// that the blocking calls of the code under test are answered.
class PrivateBus {
public:
    PrivateBus() { m_thread.start(); }
    ~PrivateBus() {
        m_thread.quit();
        m_thread.wait();
        logind.reset();
    }

    bool running() const { return m_daemon.running(); }

    QDBusConnection connect() { return m_daemon.connect(); }

    // Serves login1 with this process's session (Active as given) and an "auto" session.
    void serveLogind(bool active) {
        m_server = std::make_unique<QDBusConnection>(connect());
        logind = std::make_unique<FakeLogind>();
        logind->active = active;
        logind->moveToThread(&m_thread);
        m_server->registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), logind.get(),
                                        QDBusConnection::SubPath);
        m_server->registerService(login1);
    }

    // Changes Active on the session at `path` and tells the bus as logind does.
    void changeActive(bool active, const QString& interface = sessionInterface,
                      bool invalidateOnly = false) {
        logind->active = active;
        QDBusMessage signal =
            QDBusMessage::createSignal(ownPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                       QStringLiteral("PropertiesChanged"));
        QVariantMap changed;
        QStringList invalidated;
        if (invalidateOnly) {
            invalidated << QStringLiteral("Active");
        } else {
            changed.insert(QStringLiteral("Active"), active);
        }
        signal << interface << changed << invalidated;
        m_server->send(signal);
    }

    std::unique_ptr<FakeLogind> logind;

private:
    test::PrivateBusDaemon m_daemon;
    QThread m_thread;
    std::unique_ptr<QDBusConnection> m_server;
};

class LoginSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus.running()) GTEST_SKIP() << "dbus-daemon startet nicht";
    }

    // Before the bus, whose process and thread want the application.
    QCoreApplication& app = test::qtTestApp();
    PrivateBus bus;
};

TEST_F(LoginSessionTest, FollowsTheActivePropertyOfItsOwnSession) {
    bus.serveLogind(true);
    LoginSession session(bus.connect());
    EXPECT_EQ(session.sessionPath(), ownPath);
    EXPECT_TRUE(session.onConsole());

    std::vector<bool> changes;
    QObject::connect(&session, &LoginSession::onConsoleChanged,
                     [&](bool value) { changes.push_back(value); });
    bus.changeActive(false);
    ASSERT_TRUE(test::pumpUntil([&] { return !changes.empty(); }));
    EXPECT_FALSE(session.onConsole());

    // Another interface's change, and a repeat of the same value, say nothing.
    bus.changeActive(true, QStringLiteral("org.freedesktop.login1.User"));
    bus.changeActive(false);
    // An invalidation makes the session read the value itself.
    bus.changeActive(true, sessionInterface, true);
    ASSERT_TRUE(test::pumpUntil([&] { return changes.size() >= 2; }));
    EXPECT_EQ(changes, (std::vector<bool>{false, true}));
    EXPECT_TRUE(session.onConsole());
}

TEST_F(LoginSessionTest, AnInactiveSessionAtTheStartIsNotOnTheConsole) {
    bus.serveLogind(false);
    LoginSession session(bus.connect());
    EXPECT_FALSE(session.onConsole());
}

TEST_F(LoginSessionTest, WithoutASessionForThePidTheAutoSessionIsFollowedUnderItsOwnPath) {
    bus.serveLogind(false);
    bus.logind->sessionForPid = false;
    LoginSession session(bus.connect());
    EXPECT_EQ(session.sessionPath(), ownPath);
    EXPECT_FALSE(session.onConsole());
    bus.changeActive(true);
    EXPECT_TRUE(test::pumpUntil([&] { return session.onConsole(); }));
}

TEST_F(LoginSessionTest, WithoutLogindOrWithoutABusTheAnswerIsTrue) {
    LoginSession withoutLogind(bus.connect());
    EXPECT_TRUE(withoutLogind.onConsole());
    EXPECT_TRUE(withoutLogind.sessionPath().isEmpty());

    LoginSession withoutBus(QDBusConnection(QStringLiteral("tessora-test-kein-bus")));
    EXPECT_TRUE(withoutBus.onConsole());
    EXPECT_TRUE(withoutBus.sessionPath().isEmpty());
}

class LivePrivacy final : public PrivacyModeQuelle {
public:
    PrivacyMode privacyMode() const override { return PrivacyMode::live; }
    void observePrivacyMode(std::function<void(PrivacyMode)>) override {}
};

// The pipeline hears the session through the object it was given at construction.
TEST_F(LoginSessionTest, ThePipelineFollowsTheSessionItWasGiven) {
    bus.serveLogind(true);
    auto defaults = base::UserDefaults::inMemory();
    platform::FakePipeWireGraph graph;
    testing::TestRingName ring;
    LivePrivacy privacy;
    const std::string nowhere = "/nonexistent/tessora-test";
    MicrophonePipeline pipeline(MicrophonePipeline::Services{
        .defaults = defaults,
        .graph = graph,
        .access = MicrophoneAccess::production(),
        .console = std::make_shared<LoginSession>(bus.connect()),
        .ringName = ring.str(),
        .places = {
            .bundle = nowhere, .dataHome = nowhere, .configHome = nowhere, .runtimeDir = nowhere}});
    pipeline.start(privacy);
    ASSERT_TRUE(pipeline.onConsole());
    bus.changeActive(false);
    ASSERT_TRUE(test::pumpUntil([&] { return !pipeline.onConsole(); }));
    EXPECT_EQ(pipeline.status().kind, MicrophonePipeline::Status::Kind::otherUser);
    bus.changeActive(true);
    ASSERT_TRUE(test::pumpUntil([&] { return pipeline.onConsole(); }));
    EXPECT_EQ(pipeline.status().kind, MicrophonePipeline::Status::Kind::idle);
    base::MainQueue::drain();
}

}  // namespace
}  // namespace tessora
