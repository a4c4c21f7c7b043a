/*
 * Keeps an online flag in step with NetworkManager by two routes, one asynchronous property read
 * and a signal subscription. Both end in post(), which queues the verdict on the main executor,
 * where apply() drops repeats and calls onChange. A missing bus or a failed read leaves the flag
 * at its initial online value.
 */
#include "NorvFeedbackKit/FeedbackPathMonitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>

#include "base/Executor.h"
#include "base/Log.h"

namespace tessora::feedback {
namespace {

constexpr base::Log log{"software.ombrelon.feedback", "network"};

const QString service = QStringLiteral("org.freedesktop.NetworkManager");
const QString path = QStringLiteral("/org/freedesktop/NetworkManager");
const QString interface = QStringLiteral("org.freedesktop.NetworkManager");

}  // namespace

FeedbackPathMonitor::FeedbackPathMonitor(QDBusConnection bus, base::Executor& mainQueue,
                                         QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_mainQueue(mainQueue) {
    if (!m_bus.isConnected()) {
        sayUnavailable();
        return;
    }
    // Subscribe first, so no change between the read and the subscription is lost.
    m_bus.connect(service, path, interface, QStringLiteral("StateChanged"), this,
                  SLOT(onStateChanged(uint)));
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << QStringLiteral("State");
    // The watcher is a child of the monitor, so a monitor destroyed before the answer takes it
    // along and onStateRead never runs.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) { onStateRead(finished); });
}

FeedbackPathMonitor::~FeedbackPathMonitor() {
    if (m_bus.isConnected()) {
        m_bus.disconnect(service, path, interface, QStringLiteral("StateChanged"), this,
                         SLOT(onStateChanged(uint)));
    }
}

bool FeedbackPathMonitor::isOnlineState(uint state) { return !(state >= 10 && state <= 50); }

void FeedbackPathMonitor::onStateRead(QDBusPendingCallWatcher* watcher) {
    watcher->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *watcher;
    if (reply.isError()) {
        sayUnavailable();
        return;
    }
    bool ok = false;
    // A value that does not convert to a number is dropped and the flag stays as it was.
    const uint state = reply.value().variant().toUInt(&ok);
    if (ok) post(state);
}

void FeedbackPathMonitor::onStateChanged(uint state) { post(state); }

void FeedbackPathMonitor::post(uint state) {
    // The QPointer turns null when the monitor dies, so a task still queued then does nothing.
    m_mainQueue.post([monitor = QPointer<FeedbackPathMonitor>(this), state] {
        if (monitor) monitor->apply(isOnlineState(state));
    });
}

void FeedbackPathMonitor::apply(bool online) {
    // The flag starts as online, so a first state of 70 reports nothing, while a first 20 calls
    // onChange(false).
    if (online == m_online) return;
    m_online = online;
    if (onChange) onChange(online);
}

void FeedbackPathMonitor::sayUnavailable() {
    if (m_saidUnavailable) return;
    m_saidUnavailable = true;
    log.notice("Netzstatus: kein NetworkManager, gilt als online");
}

}  // namespace tessora::feedback
