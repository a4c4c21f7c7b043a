#include "NorvKamera/panel/PanelFooter.h"

#include <algorithm>
#include <utility>

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/panel/PanelController.h"
#include "NorvUpdateKit/UpdateChecker.h"
#include "platform/ui/Appearance.h"

namespace tessora {
namespace {

// How far into its first item the pointer lies from the item's leading edge.
constexpr int pointerInset = 12;

// A menu title as shown: a single "&" would mark the next letter as the mnemonic.
QString menuTitle(QString text) { return text.replace(u'&', QStringLiteral("&&")); }

}  // namespace

PanelFooter::PanelFooter(AppModel& model, Actions actions, QObject* parent)
    : QObject(parent), m_model(model), m_actions(std::move(actions)) {}

PanelFooter::~PanelFooter() = default;

void PanelFooter::makeMoreMenu() {
    if (m_moreMenu) return;
    m_moreMenu = std::make_unique<QMenu>();
    m_moreMenu->setObjectName(QStringLiteral("moreMenu"));
    const auto add = [this](const QString& title, const char* name, void (PanelFooter::*run)()) {
        QAction* action = m_moreMenu->addAction(menuTitle(title));
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, run);
    };
    add(tr("Nach Updates suchen …"), "menuUpdates", &PanelFooter::checkForUpdates);
    add(tr("Feedback & Support …"), "menuFeedback", &PanelFooter::showFeedback);
    add(tr("Schnellstart …"), "menuQuickTour", &PanelFooter::startQuickTour);
    m_moreMenu->addSeparator();
    add(tr("Tessora vollständig entfernen …"), "menuUninstall", &PanelFooter::requestUninstall);
}

void PanelFooter::openMoreMenu(QQuickItem* button) {
    if (button == nullptr || button->window() == nullptr) return;
    makeMoreMenu();
    QMenu& menu = *m_moreMenu;
    menu.setPalette(platform::AppearanceState::paletteFor(platform::Appearance::stateFor(button)));
    // A popup the panel brought up itself: its focus does not close the panel.
    menu.winId();
    if (QWindow* handle = menu.windowHandle()) handle->setTransientParent(button->window());
    menu.adjustSize();

    const QRectF shown = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
    const QRect onScreen(button->window()->mapToGlobal(shown.topLeft().toPoint()),
                         shown.size().toSize());
    const QPoint cursor = QCursor::pos();
    const QPoint pointer = onScreen.contains(cursor) ? cursor : onScreen.bottomLeft();
    const QScreen* screen = QGuiApplication::screenAt(pointer);
    if (screen == nullptr) screen = button->window()->screen();
    const QRect area = screen ? screen->availableGeometry() : QRect(pointer, menu.size());
    const QRect first = menu.actionGeometry(menu.actions().front());
    menu.popup(moreMenuPlace(pointer, first, menu.size(), area));
}

QPoint PanelFooter::moreMenuPlace(QPoint pointer, const QRect& firstItem, QSize size,
                                  const QRect& area) {
    QPoint place(pointer.x() - firstItem.left() - pointerInset,
                 pointer.y() - firstItem.center().y());
    // No room below: the whole menu above the pointer, never an item under it.
    if (place.y() + size.height() - 1 > area.bottom()) place.setY(pointer.y() - size.height());
    place.setX(std::clamp(place.x(), area.left(), std::max(area.left(), area.right() - size.width() + 1)));
    place.setY(std::max(place.y(), area.top()));
    return place;
}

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
                // The checker logs the outcome and shows it, a failure too; the task runs on by
                // itself.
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
