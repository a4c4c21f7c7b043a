#include "NorvKamera/panel/PanelFooter.h"

#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/panel/PanelController.h"
#include "NorvUpdateKit/UpdateChecker.h"

namespace tessora {

PanelFooter::PanelFooter(AppModel& model, Actions actions, QObject* parent)
    : QObject(parent), m_model(model), m_actions(std::move(actions)) {}

QString PanelFooter::quitToolTip() const {
    //: Tooltip des Beenden-Knopfs; %1 ist der Name des Programms
    return tr("%1 beenden").arg(QStringLiteral("Tessora"));
}

void PanelFooter::checkForUpdates() {
    // A turn later, so the menu has closed before the checker presents anything.
    QMetaObject::invokeMethod(
        &m_model,
        [model = QPointer<AppModel>(&m_model)] {
            if (model == nullptr) return;
            if (update::UpdateChecker* checker = model->updateChecker()) {
                // The outcome is the checker's to log; the task runs on by itself.
                (void)checker->checkForUpdateNow(true);
            }
        },
        Qt::QueuedConnection);
}

void PanelFooter::showFeedback() {
    m_model.panelController().asyncOnMain([show = m_actions.showFeedback] {
        if (show) show();
    });
}

void PanelFooter::startQuickTour() {
    m_model.panelController().asyncOnMain(
        [model = QPointer<AppModel>(&m_model)] {
            if (model) quickTour(*model);
        });
}

void PanelFooter::requestUninstall() {
    m_model.panelController().asyncOnMain(
        [model = QPointer<AppModel>(&m_model)] {
            if (model) uninstall(*model);
        });
}

void PanelFooter::quit() {
    if (m_actions.quit) m_actions.quit();
}

void PanelFooter::quickTour(AppModel& model) {
    const bool setUp = model.setupGuide().camera.kind == SetupGuide::CameraNeed::Kind::done;
    model.setEinfuehrung(setUp ? Einfuehrung::nachEinrichtung() : Einfuehrung::voll());
    // Without an opener yet, the wish waits for it.
    model.openWelcome();
}

void PanelFooter::uninstall(AppModel& model) {
    model.setUninstallRequested(true);
    model.setSettingsTab(SettingsTab::general);
    model.openSettings();
}

}  // namespace tessora
