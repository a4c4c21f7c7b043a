/*
 * Hands the item's current window to the panel's controller whenever either of the two changes, so
 * the order in which QML sets them doesn't matter.
 */
#include "NorvKamera/panel/ClosesForOtherWindows.h"

#include <QQuickWindow>

#include "NorvKamera/panel/PanelController.h"

namespace tessora {

ClosesForOtherWindows::ClosesForOtherWindows(QQuickItem* parent) : QQuickItem(parent) {
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
}

QObject* ClosesForOtherWindows::controller() const { return m_controller.data(); }

void ClosesForOtherWindows::setController(QObject* controller) {
    // An object of another type casts to null and clears the controller.
    auto* panelController = qobject_cast<PanelController*>(controller);
    if (panelController == m_controller) return;
    m_controller = panelController;
    Q_EMIT controllerChanged();
    tell();
}

void ClosesForOtherWindows::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange) tell();
}

// window() is null once the item has left its scene, and that null is passed on too.
void ClosesForOtherWindows::tell() {
    if (m_controller) m_controller->watch(window());
}

}  // namespace tessora
