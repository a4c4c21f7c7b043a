#pragma once
// Whether a Qt Quick item is on screen: effectively visible in a window that is shown and not
// minimised. The live mirror and the crop editor count as viewers of the camera while they are.
// Thread: main. `onChange` runs on every change of the answer.

#include <functional>

#include <QMetaObject>
#include <QObject>

class QQuickItem;
class QQuickWindow;

namespace tessora {

class ItemOnScreen final : public QObject {
public:
    // Lives as a child of `item`.
    ItemOnScreen(QQuickItem& item, std::function<void(bool onScreen)> onChange);

    bool onScreen() const { return m_onScreen; }

private:
    void watch(QQuickWindow* window);
    void update();

    QQuickItem& m_item;
    std::function<void(bool)> m_onChange;
    QMetaObject::Connection m_windowVisibility;
    bool m_onScreen = false;
};

}  // namespace tessora
