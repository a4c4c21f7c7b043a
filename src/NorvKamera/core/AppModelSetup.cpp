// Setup state: the guide, the panel's status line, the tray symbol, the camera permission's
// answer, the end of the welcome tour, the login-item answer and the window openers.

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/core/CameraAccess.h"
#include "NorvKamera/core/ConsumerNames.h"
#include "NorvKamera/core/LoginItem.h"
#include "NorvKamera/panel/MenuBarSymbol.h"
#include "NorvKamera/setup/ExtensionInstaller.h"
#include "NorvKamera/setup/PanelStatus.h"
#include "NorvKamera/setup/SetupGuide.h"
#include "base/Log.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "model"};

}  // namespace

// Decides in a fixed order: a connected camera is done even if the installer reports a failure, a
// hanging one needs the step after an update, and only then does the installer's state count.
SetupGuide::CameraNeed AppModel::cameraNeed(bool connected, bool haengt, bool nachBereitstellen,
                                            const ExtensionInstaller::State& state) {
    using Need = SetupGuide::CameraNeed;
    using Kind = ExtensionInstaller::State::Kind;
    const auto need = [](Need::Kind kind, std::string text = {}, bool nach = false) {
        return Need{.kind = kind, .text = std::move(text), .nachBereitstellen = nach};
    };
    // The connection wins over whatever the installer reports.
    if (connected) return need(Need::Kind::done);
    // Only this need carries nachBereitstellen; the others leave it false.
    if (haengt) return need(Need::Kind::afterUpdate, {}, nachBereitstellen);
    switch (state.kind) {
    case Kind::enabled:
        return need(Need::Kind::done);
    case Kind::failed:
        return need(Need::Kind::failed, state.text);
    case Kind::unknown:
    case Kind::activating:
        return need(Need::Kind::working);
    case Kind::awaitingApproval:
        return need(Need::Kind::approve);
    case Kind::notInstalled:
    case Kind::removedAfterReboot:
        break;
    }
    // Reached by the two kinds that break out of the switch: for both the setup has to be started.
    return need(Need::Kind::start);
}

// Computed from the members at every call, so the guide, the panel status and the tray symbol
// share one answer about the camera. usedByApp is true as soon as knownApps has one entry, even if
// no app is connected now.
SetupGuide AppModel::setupGuide() const {
    return SetupGuide{
        .inApplications = m_inApplications,
        .camera = cameraNeed(m_cameraConnected, m_kameraHaengt, hasArgument("--nach-bereitstellen"),
                             m_installer->state()),
        .usedByApp = !m_settings.knownApps.empty(),
        .opensExtensionSheet = false,
    };
}

PanelStatus AppModel::panelStatus() const {
    return PanelStatus::make(m_cameraError, setupGuide().camera, m_privacy, m_demand,
                             consumerDisplayNames(), !m_settings.knownApps.empty());
}

void AppModel::setConsumers(std::vector<std::string> consumers) {
    // The comparison includes the order: the same two names swapped count as a change and are
    // resolved again.
    if (consumers == m_consumers) return;
    const std::vector<std::filesystem::path> dataDirs = xdgDataDirs();
    std::vector<std::string> names;
    names.reserve(consumers.size());
    for (const std::string& consumer : consumers)
        names.push_back(consumerDisplayName(consumer, dataDirs));
    // Set before publish, so that a slot of consumersChanged already finds the display names that
    // belong to the new list.
    m_consumerNames = std::move(names);
    publish(m_consumers, consumers, &AppModel::consumersChanged);
}

std::string AppModel::menuBarSymbol() const {
    // The tray adds the microphone rule on top; the rest of the table is one function.
    return std::string(tessora::menuBarSymbol(MenuBarState{
        .microphoneBypassed = false,
        .cameraSetUp = setupGuide().camera.kind == SetupGuide::CameraNeed::Kind::done,
        .privacy = m_privacy,
        .demand = m_demand,
    }));
}

void AppModel::oeffneSystemeinstellungen() {
    // The desktop has no settings page that switches camera extensions on.
    log.error("Systemeinstellungen nicht geöffnet: %{public}s",
              "keine Seite für Kamera-Erweiterungen");
}

void AppModel::onCameraAccess(bool granted) {
    // A grant leaves an earlier error standing; the next successful start clears it.
    if (!granted)
        publish(m_cameraError, std::optional<std::string>(cameraAccessRefusedText()),
                &AppModel::cameraErrorChanged);
    // Runs for both answers; the list is brought up to date before the check.
    updateCameraList();
    pruefeKamera("Kamera-Zugriff");
}

void AppModel::einfuehrungBeenden() {
    AppSettings settings = m_settings;
    settings.einfuehrungGesehen = true;
    setSettings(std::move(settings));
    // The index counts from 0, the log from 1: index 2 of 5 pages reads as page 3 of 5.
    log.notice("Einführung beendet auf Seite %{public}ld von %{public}ld",
               static_cast<long long>(m_einfuehrung.index + 1),
               static_cast<long long>(m_einfuehrung.seiten.size()));
}

void AppModel::answerLoginItem(bool startAtLogin) {
    AppSettings settings = m_settings;
    // Set whatever the choice was, so a no counts as answered too.
    settings.loginItemAnswered = true;
    setSettings(std::move(settings));
    setLoginItem(startAtLogin);
}

void AppModel::setLoginItem(bool on) { LoginItem().set(on); }

// Opens the tour at once if it was requested before an opener existed. Several early requests
// leave one flag and so one opening; an empty opener leaves the request waiting.
void AppModel::setWelcomeOpener(std::function<void()> opener) {
    m_openWelcome = std::move(opener);
    if (m_welcomePending && m_openWelcome) {
        // Cleared before the call, so an opener that sets a new opener while it runs does not open
        // the tour twice.
        m_welcomePending = false;
        m_openWelcome();
    }
}

void AppModel::openWelcome() {
    if (m_openWelcome) {
        m_openWelcome();
    } else {
        m_welcomePending = true;
    }
}

void AppModel::setOpenSettings(std::function<void()> opener) { m_openSettings = std::move(opener); }

void AppModel::openSettings() {
    // Unlike the welcome tour, a request without an opener is dropped, not remembered.
    if (m_openSettings) m_openSettings();
}

void AppModel::setUninstallRequested(bool requested) {
    publish(m_uninstallRequested, requested, &AppModel::uninstallRequestedChanged);
}

}  // namespace tessora
