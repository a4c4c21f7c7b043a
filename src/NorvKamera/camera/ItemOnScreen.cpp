#include "NorvKamera/camera/ItemOnScreen.h"

#include <QEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace tessora {

ItemOnScreen::ItemOnScreen(QQuickItem& item, std::function<void(bool onScreen)> onChange)
    : QObject(&item), m_item(item), m_onChange(std::move(onChange)) {
    connect(&item, &QQuickItem::visibleChanged, this, &ItemOnScreen::update);
    // Also for an item made with its parent, which gets no scene change of its own.
    connect(&item, &QQuickItem::windowChanged, this, &ItemOnScreen::watch);
    watch(item.window());
}

void ItemOnScreen::watch(QQuickWindow* window) {
    disconnect(m_windowVisibility);
    if (m_window) m_window->removeEventFilter(this);
    m_window = window;
    if (window) {
        m_windowVisibility =
            connect(window, &QWindow::visibilityChanged, this, &ItemOnScreen::update);
        window->installEventFilter(this);
    }
    update();
}

bool ItemOnScreen::eventFilter(QObject* watched, QEvent* event) {
    // Qt sets the window's exposure before it delivers the event.
    if (watched == m_window && event->type() == QEvent::Expose) update();
    return false;
}

void ItemOnScreen::update() {
    const QQuickWindow* window = m_item.window();
    const bool onScreen = window && window->isVisible() && window->isExposed() &&
                          window->visibility() != QWindow::Minimized && m_item.isVisible();
    if (onScreen == m_onScreen) return;
    m_onScreen = onScreen;
    if (m_onChange) m_onChange(onScreen);
}

}  // namespace tessora
