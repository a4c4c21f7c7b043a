/*
 * Checks how the monitor turns NetworkManager's state into an online flag and a change callback,
 * using a private D-Bus daemon. A fake service answers on one connection while the monitor listens
 * on another. What the monitor hears lands as a task in a held executor, so a test decides when it
 * takes effect. A test that wants the service calls serve before it builds the monitor, then
 * alternates sendState with running the queue.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include "NorvFeedbackKit/FeedbackPathMonitor.h"
#include "NorvKamera/PrivateBusDaemon.h"
#include "base/Executor.h"
#include "base/Log.h"
#include "base/QtTestApp.h"

namespace tessora::feedback {
namespace {

// NetworkManager's State property, served on a second connection to the test's own bus.
class FakeNetworkManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint State READ state)
public:
    explicit FakeNetworkManager(uint state) : m_state(state) {}
    uint state() const { return m_state; }

private:
    uint m_state;
};

// Holds what the monitor posts until the test runs it.
class HeldExecutor final : public base::Executor {
public:
    void post(std::function<void()> task) override { m_tasks.push_back(std::move(task)); }
    bool isCurrent() const override { return true; }
    const std::string& label() const override { return m_label; }

    std::size_t pending() const { return m_tasks.size(); }
    // The queue is moved out before anything runs, so a task that posts again lands in the emptied
    // queue and waits for the next pump. The result counts just the tasks held at the start.
    std::size_t pump() {
        const std::size_t ran = m_tasks.size();
        auto tasks = std::move(m_tasks);
        m_tasks.clear();
        for (auto& task : tasks) task();
        return ran;
    }

private:
    std::vector<std::function<void()>> m_tasks;
    std::string m_label = "held";
};

class FeedbackPathMonitorTest : public testing::Test {
protected:
    void SetUp() override {
        // D-Bus replies and signals arrive through Qt's event loop, so the application has to
        // exist before the first connection.
        test::qtTestApp();
        ASSERT_TRUE(m_bus.running());
        m_client = m_bus.connect();
        ASSERT_TRUE(m_client.isConnected());
    }

    void serve(uint state) {
        m_service = m_bus.connect();
        m_fake = std::make_unique<FakeNetworkManager>(state);
        // The object goes up before the name, so whoever sees the name on the bus finds its State
        // already readable. The connection keeps a plain pointer; m_fake stays the owner.
        ASSERT_TRUE(m_service.registerObject("/org/freedesktop/NetworkManager", m_fake.get(),
                                             QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(m_service.registerService("org.freedesktop.NetworkManager"));
    }

    // Sends the signal alone: the fake's State property keeps the value given to serve, so a
    // monitor that merely read the property again would miss the change.
    void sendState(uint state) {
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/NetworkManager",
                                                         "org.freedesktop.NetworkManager",
                                                         "StateChanged");
        signal << state;
        ASSERT_TRUE(m_service.send(signal));
        // A round trip through the daemon: the signal was routed before the call returns.
        m_service.call(QDBusMessage::createMethodCall(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"));
    }

    // Declared first and so destroyed last, after both connections to it.
    test::PrivateBusDaemon m_bus;
    QDBusConnection m_client{QString()};
    QDBusConnection m_service{QString()};
    std::unique_ptr<FakeNetworkManager> m_fake;
    HeldExecutor m_scheduler;
};

TEST_F(FeedbackPathMonitorTest, MapsNetworkManagerStates) {
    struct Case {
        uint state;
        bool online;
    };
    // The answer flips between 50 and 60, and 0 counts as online although it lies below that
    // limit.
    const std::vector<Case> cases{{0, true},  {10, false}, {20, false}, {30, false},
                                  {40, false}, {50, false}, {60, true},  {70, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(FeedbackPathMonitor::isOnlineState(c.state), c.online);
    }
}

TEST_F(FeedbackPathMonitorTest, ReadsTheStateOnceThenFollowsItsChanges) {
    serve(20);
    FeedbackPathMonitor monitor(m_client, m_scheduler);
    std::vector<bool> seen;
    monitor.onChange = [&](bool online) { seen.push_back(online); };
    EXPECT_TRUE(monitor.isOnline()) << "online until the first answer";
    // The predicate does the work: it runs the posted task and ends the wait once there was one.
    ASSERT_TRUE(test::pumpUntil([&] { return m_scheduler.pump() > 0; }));
    EXPECT_FALSE(monitor.isOnline());

    // The first answer, 20, gave false. Then 70 gives true, the second 70 and the 60 change
    // nothing, 20 gives false and 70 true: six values, four calls.
    for (uint state : {70u, 70u, 60u, 20u, 70u}) {
        sendState(state);
        ASSERT_TRUE(test::pumpUntil([&] { return m_scheduler.pump() > 0; }));
    }
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false, true}));
}

TEST_F(FeedbackPathMonitorTest, AMonitorGoneBeforeItsPostedChangeCallsNothing) {
    serve(20);
    int calls = 0;
    {
        FeedbackPathMonitor monitor(m_client, m_scheduler);
        monitor.onChange = [&](bool) { ++calls; };
        // The bus answer arrives and is posted, but the scheduler has not run it yet.
        ASSERT_TRUE(test::pumpUntil([&] { return m_scheduler.pending() > 0; }));
    }
    // The task outlived its monitor and runs now; it has to notice that and leave the callback
    // alone.
    m_scheduler.pump();
    EXPECT_EQ(calls, 0);
}

TEST_F(FeedbackPathMonitorTest, WithoutNetworkManagerItStaysOnlineAndSaysSoOnce) {
    // Capturing starts before the monitor exists, so a line written by its constructor counts too.
    // Nothing is served here, so the name has no owner on the bus.
    base::LogCapture log;
    FeedbackPathMonitor monitor(m_client, m_scheduler);
    const std::string line = "notice network Netzstatus: kein NetworkManager, gilt als online";
    auto count = [&] {
        int n = 0;
        for (const std::string& entry : log.lines()) n += entry == line ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(test::pumpUntil([&] { return count() > 0; }));
    EXPECT_EQ(count(), 1);
    EXPECT_TRUE(monitor.isOnline());

    FeedbackPathMonitor noBus(QDBusConnection(QStringLiteral("tessora-no-such-bus")), m_scheduler);
    EXPECT_TRUE(noBus.isOnline());
    // No events are pumped after noBus is built, so with no connection the line has to be written
    // at once.
    EXPECT_EQ(count(), 2) << "each monitor says it once";
}

}  // namespace
}  // namespace tessora::feedback

#include "FeedbackPathMonitorTest.moc"
