#pragma once
// Follows NetworkManager's overall state on the given bus (the system bus in the program): the
// "State" property read once, asynchronously, then each StateChanged signal. Online until the
// first answer says otherwise, and for good when there is no NetworkManager or no bus (logged
// once). Changes reach onChange through the main queue, so a monitor destroyed meanwhile calls
// nothing. Thread: main.

#include <QDBusConnection>
#include <QObject>

#include "NorvFeedbackKit/FeedbackConnectivity.h"

namespace tessora::base {
class Executor;
}

class QDBusPendingCallWatcher;

namespace tessora::feedback {

class FeedbackPathMonitor final : public QObject, public FeedbackConnectivity {
    Q_OBJECT
public:
    // `mainQueue` must outlive the monitor.
    FeedbackPathMonitor(QDBusConnection bus, base::Executor& mainQueue, QObject* parent = nullptr);
    ~FeedbackPathMonitor() override;

    bool isOnline() const override { return m_online; }

    // NetworkManager's NMState: 10 (asleep) to 50 (local only) are offline; 60 and 70 are
    // online, and 0 (unknown) says nothing, so it counts as online too.
    static bool isOnlineState(uint state);

private Q_SLOTS:
    void onStateChanged(uint state);

private:
    void onStateRead(QDBusPendingCallWatcher* watcher);
    void post(uint state);
    void apply(bool online);
    void sayUnavailable();

    QDBusConnection m_bus;
    base::Executor& m_mainQueue;
    bool m_online = true;
    bool m_saidUnavailable = false;
};

}  // namespace tessora::feedback
