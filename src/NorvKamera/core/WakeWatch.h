#pragma once
// Tells when the computer woke from sleep: logind's PrepareForSleep(false) on the system bus,
// taken only from the owner of org.freedesktop.login1. Without a system bus it logs that once
// and never calls onWake. Thread: main (the bus delivers to the object's thread).

#include <functional>
#include <optional>

// The optional holds the connection by value, so its type must be complete here.
#include <QDBusConnection>
#include <QObject>

namespace tessora {

class WakeWatch final : public QObject {
    Q_OBJECT
public:
    // A bus that is not connected counts as none.
    explicit WakeWatch(std::optional<QDBusConnection> systemBus, QObject* parent = nullptr);
    ~WakeWatch() override;

    bool watching() const { return m_watching; }

    std::function<void()> onWake;

public Q_SLOTS:
    // logind's signal: true before sleeping, false after waking.
    void prepareForSleep(bool start);

private:
    bool m_watching = false;
};

}  // namespace tessora
