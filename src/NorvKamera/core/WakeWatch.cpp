/*
 * The constructor subscribes to one D-Bus signal, and the slot passes its false value on as a call
 * of onWake. Without a subscription m_watching stays false.
 */
#include "NorvKamera/core/WakeWatch.h"

#include <QDBusConnection>
#include <QDBusError>

#include "base/Log.h"

namespace tessora {
namespace {

constexpr base::Log modelLog{"software.ombrelon.tessora", "model"};

constexpr char loginService[] = "org.freedesktop.login1";
constexpr char loginPath[] = "/org/freedesktop/login1";
constexpr char loginManager[] = "org.freedesktop.login1.Manager";

}  // namespace

WakeWatch::WakeWatch(std::optional<QDBusConnection> systemBus, QObject* parent) : QObject(parent) {
    if (!systemBus || !systemBus->isConnected()) {
        modelLog.info("Kein Systembus: Aufwachen aus dem Ruhezustand wird nicht bemerkt");
        return;
    }
    // Naming the service makes the bus filter by its owner, so no other client can fake a wake.
    m_watching = systemBus->connect(loginService, loginPath, loginManager, "PrepareForSleep",
                                    this, SLOT(prepareForSleep(bool)));
    if (!m_watching) {
        modelLog.error("Aufwachen nicht beobachtet: %{public}s",
                       systemBus->lastError().message());
    }
}

WakeWatch::~WakeWatch() = default;

void WakeWatch::prepareForSleep(bool start) {
    if (start) return;
    // Read at each signal, so it may be set after construction.
    if (onWake) onWake();
}

}  // namespace tessora
