#include "NorvKamera/camera/ItemOnScreen.h"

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
    if (window)
        m_windowVisibility = connect(window, &QWindow::visibilityChanged, this, &ItemOnScreen::update);
    update();
}

void ItemOnScreen::update() {
    const QQuickWindow* window = m_item.window();
    const bool onScreen = window && window->isVisible() &&
                          window->visibility() != QWindow::Minimized && m_item.isVisible();
    if (onScreen == m_onScreen) return;
    m_onScreen = onScreen;
    if (m_onChange) m_onChange(onScreen);
}

}  // namespace tessora
