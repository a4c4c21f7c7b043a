#pragma once
// Whether a Qt Quick item is on screen: effectively visible in a window that is shown, exposed
// and not minimised. Exposure counts because a window unmapped from outside (another client, the
// window manager) stays "visible" to Qt and only loses its exposure. The live mirror and the crop
// editor count as viewers of the camera while they are on screen.
// Thread: main. `onChange` runs on every change of the answer.

#include <functional>

#include <QMetaObject>
#include <QObject>
#include <QPointer>

class QQuickItem;
class QQuickWindow;

namespace tessora {

class ItemOnScreen final : public QObject {
public:
    // Lives as a child of `item`.
    ItemOnScreen(QQuickItem& item, std::function<void(bool onScreen)> onChange);

    bool onScreen() const { return m_onScreen; }

protected:
    // The watched window's expose events.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QQuickWindow* window);
    void update();

    QQuickItem& m_item;
    std::function<void(bool)> m_onChange;
    QMetaObject::Connection m_windowVisibility;
    QPointer<QQuickWindow> m_window;
    bool m_onScreen = false;
};

}  // namespace tessora
