/*
 * Answers refresh with a fixed notInstalled state, sends change signals only on a real change, and
 * hands completions to the event loop instead of calling them inline.
 */
#include "NorvKamera/setup/ExtensionInstaller.h"

#include <QMetaObject>

#include "base/Log.h"

namespace tessora {
namespace {

constexpr base::Log extensionLog{"software.ombrelon.tessora", "extension"};

void logNotAvailableOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        extensionLog.info("Einrichten der Kamera-Erweiterung ist noch nicht verfügbar");
    });
}

}  // namespace

ExtensionInstaller::ExtensionInstaller(QObject* parent) : QObject(parent) {}

void ExtensionInstaller::refresh(std::function<void()> completion) {
    logNotAvailableOnce();
    setState({.kind = State::Kind::notInstalled, .text = {}});
    if (!completion) return;
    // The state is set before this point, so the completion sees notInstalled. With this as the
    // context object, Qt drops the queued call if the installer is destroyed first.
    QMetaObject::invokeMethod(this, std::move(completion), Qt::QueuedConnection);
}

void ExtensionInstaller::activate() {
    logNotAvailableOnce();
    extensionLog.notice("Aktivieren: keine Erweiterung zum Einrichten");
}

void ExtensionInstaller::remove() {
    logNotAvailableOnce();
    extensionLog.notice("Entfernen: keine Erweiterung eingerichtet");
}

void ExtensionInstaller::removeThen(
    std::function<void(std::optional<std::string> error)> completion) {
    remove();
    if (!completion) return;
    QMetaObject::invokeMethod(
        this, [completion = std::move(completion)] { completion(std::nullopt); },
        Qt::QueuedConnection);
}

void ExtensionInstaller::setState(State state) {
    // A repeated refresh ends here: only the first one, moving from unknown to notInstalled, emits
    // the signals.
    if (state == m_state) return;
    m_state = std::move(state);
    Q_EMIT stateChanged();
    Q_EMIT changed();
}

}  // namespace tessora
