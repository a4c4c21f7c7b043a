// The two operations that end the running application: the relaunch with launch arguments and
// the complete removal (microphone plug-in, camera, sink, camera extension, login item, the
// clean-up after the quit, the install folder into the trash). Both leave their last steps to
// an after-quit shell, so they happen only once the quit sequence, a clip being saved included,
// is over. Thread: main.

#include <QCoreApplication>
#include <QPointer>

#include "NorvKamera/camera/VirtualCameraSink.h"
#include "NorvKamera/core/Alerts.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/setup/AfterQuit.h"
#include "base/Log.h"

namespace tessora {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "model"};
constexpr base::Log uninstallLog{"software.ombrelon.tessora", "uninstall"};

constexpr char willkommen[] = "--willkommen";

}  // namespace

void AppModel::setShell(Shell shell) { m_shell = std::move(shell); }

void AppModel::quit() {
    if (m_shell.quit) {
        m_shell.quit();
    } else {
        QCoreApplication::quit();
    }
}

void AppModel::relaunch(const std::vector<std::string>& arguments) {
    std::vector<std::string> list = arguments;
    // A hidden welcome window does not count: the new process would open it unasked.
    if (m_shell.welcomeVisible && m_shell.welcomeVisible()) list.emplace_back(willkommen);
    std::string joined;
    for (const std::string& argument : list) joined += (joined.empty() ? "" : " ") + argument;
    log.notice("Neustart mit %{public}s", joined);
    const std::string command = reopenCommand(m_bauteile.executable, list);
    if (m_bauteile.afterQuit) {
        m_bauteile.afterQuit(command);
    } else {
        runAfterQuit(command);
    }
    quit();
}

void AppModel::uninstall() {
    if (refuseUninstall()) return;
    if (!m_microphone->removeDriver()) return;
    stopCapture();
    if (m_sink && m_sink->isRunning()) {
        m_sink->stop();
        m_sinkLog.reset();
    }
    m_installer->removeThen([model = QPointer(this)](std::optional<std::string> error) {
        if (model) model->finishUninstall(std::move(error));
    });
}

void AppModel::finishUninstall(std::optional<std::string> error) {
    const auto goOn = [this] {
        if (refuseUninstall()) return;
        setLoginItem(false);
        removeLeftoversAfterQuit(*m_defaults, AfterQuitServices{
                                                  .run = m_bauteile.afterQuit,
                                                  .clearTicketKeys = m_bauteile.clearTicketKeys,
                                              });
        removeApplication(m_bauteile.executable);
        later([](AppModel& self) { self.quit(); });
    };
    if (!error) {
        goOn();
        return;
    }
    confirmUninstallDespiteError(*error, [model = QPointer(this), goOn](bool weiter) {
        if (!model) return;
        if (weiter) {
            goOn();
            return;
        }
        // The plug-in stays removed; the camera and the sink come back as demand asks.
        model->m_microphone->setRemoving(false);
        model->m_microphone->refreshDevices();
        model->updateDemand();
    });
}

bool AppModel::refuseUninstall() {
    const auto refusal = removalRefusal();
    if (!refusal) return false;
    uninstallLog.error("Entfernen abgelehnt: %{public}s", *refusal);
    if (m_bauteile.alerts) {
        m_bauteile.alerts->frage(
            Alerts::Frage{.nachricht = tr("Tessora lässt sich nicht entfernen"),
                          .info = tr("Der persönliche Ordner ist unbekannt (HOME ist kein "
                                     "absoluter Pfad). Es wurde nichts verändert."),
                          .knoepfe = {tr("OK")},
                          .feld = std::nullopt},
            [](Alerts::Antwort) {});
    }
    return true;
}

void AppModel::confirmUninstallDespiteError(const std::string& error,
                                            std::function<void(bool)> weiter) {
    if (!m_bauteile.alerts) {
        weiter(false);  // answered as closed
        return;
    }
    Alerts::Frage frage{
        .nachricht = tr("Die Kamera-Erweiterung ließ sich nicht entfernen"),
        .info = QString::fromStdString(error) + QStringLiteral("\n\n") +
                tr("Machst du trotzdem weiter, bleibt die Kamera „Tessora“ eingetragen. "
                   "Ausschalten kannst du sie mit „systemctl --user disable --now "
                   "tessora-camera.service“."),
        .knoepfe = {tr("Trotzdem fortfahren"), tr("Abbrechen")},
        .feld = std::nullopt,
    };
    m_bauteile.alerts->frage(std::move(frage),
                             [weiter = std::move(weiter)](Alerts::Antwort antwort) {
                                 weiter(antwort.knopf == 0);
                             });
}

}  // namespace tessora
