#pragma once
// A window's appearance (light, dark, high contrast), which colours resolve against. Any item
// reads its window's through the attached object (`Appearance.dark`, `Appearance.state`), which
// follows the item into another window; an item without a window reads the system's. C++ users
// call `stateFor(item)` and connect to `forWindow(window)->stateChanged`. Thread: main.

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQuickItem;
class QWindow;

namespace tessora::platform {

class AppearanceAttached;
class AppearanceState;

class Appearance : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Appearance is only an attached property")
    QML_ATTACHED(tessora::platform::AppearanceAttached)
public:
    enum State { light, dark, highContrastLight, highContrastDark, unknown };
    Q_ENUM(State)

    // The window's state object, made on first ask and owned by the window; nullptr for none.
    static AppearanceState* forWindow(QWindow* window);
    // The state of the item's window, or the system's when the item has none.
    static State stateFor(const QQuickItem* item);

    static bool isDark(State state) { return state == dark || state == highContrastDark; }
    static bool isHighContrast(State state) {
        return state == highContrastLight || state == highContrastDark;
    }

    static AppearanceAttached* qmlAttachedProperties(QObject* object);
};

class AppearanceAttached : public QObject {
    Q_OBJECT
    Q_PROPERTY(tessora::platform::Appearance::State state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY stateChanged)
    Q_PROPERTY(bool highContrast READ highContrast NOTIFY stateChanged)
    QML_ANONYMOUS
public:
    explicit AppearanceAttached(QObject* attachee);

    Appearance::State state() const { return m_state; }
    bool dark() const { return Appearance::isDark(m_state); }
    bool highContrast() const { return Appearance::isHighContrast(m_state); }

Q_SIGNALS:
    void stateChanged();

private:
    void follow(QWindow* window);
    void update();

    QPointer<AppearanceState> m_source;
    QMetaObject::Connection m_sourceConnection;
    Appearance::State m_state;
};

}  // namespace tessora::platform

// forWindow's callers use the state object at once, so it comes with this header.
#include "platform/ui/AppearanceState.h"
