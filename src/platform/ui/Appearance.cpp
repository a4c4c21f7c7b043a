/*
 * Resolves a window or item to its appearance and keeps the attached objects in QML up to date
 * with it. An attached object listens to the system's appearance and, while it has a window, to
 * that window's state object. Both signals end in update(), which reads the value anew and reports
 * only real changes.
 */
#include "platform/ui/Appearance.h"

#include <QQuickItem>
#include <QQuickWindow>

#include "platform/ui/AppearanceState.h"
#include "platform/ui/SystemAppearance.h"

namespace tessora::platform {

AppearanceState* Appearance::forWindow(QWindow* window) {
    if (!window) return nullptr;
    if (auto* state = window->findChild<AppearanceState*>(QString(), Qt::FindDirectChildrenOnly)) {
        return state;
    }
    // The constructor makes the window its parent, which is how the search above finds it on the
    // next call.
    return new AppearanceState(*window);
}

Appearance::State Appearance::stateFor(const QQuickItem* item) {
    if (item && item->window()) return forWindow(item->window())->state();
    return SystemAppearance::instance().state();
}

AppearanceAttached* Appearance::qmlAttachedProperties(QObject* object) {
    return new AppearanceAttached(object);
}

AppearanceAttached::AppearanceAttached(QObject* attachee)
    : QObject(attachee), m_state(SystemAppearance::instance().state()) {
    connect(&SystemAppearance::instance(), &SystemAppearance::stateChanged, this,
            &AppearanceAttached::update);
    if (auto* item = qobject_cast<QQuickItem*>(attachee)) {
        connect(item, &QQuickItem::windowChanged, this,
                [this](QQuickWindow* window) { follow(window); });
        // windowChanged reports later moves only, so the present window, which may be null, is
        // taken up here.
        follow(item->window());
    } else if (auto* window = qobject_cast<QWindow*>(attachee)) {
        follow(window);
    } else {
        update();
    }
}

void AppearanceAttached::follow(QWindow* window) {
    // Otherwise a former window would go on triggering update() after the item has moved. On the
    // first call the connection is still empty and this does nothing.
    disconnect(m_sourceConnection);
    m_source = Appearance::forWindow(window);
    if (m_source) {
        m_sourceConnection = connect(m_source, &AppearanceState::stateChanged, this,
                                     &AppearanceAttached::update);
    }
    update();
}

void AppearanceAttached::update() {
    // m_source is a QPointer, so it turns null when the state object is deleted, and the system's
    // value applies again.
    const auto state = m_source ? m_source->state() : SystemAppearance::instance().state();
    if (state == m_state) return;
    m_state = state;
    Q_EMIT stateChanged();
}

}  // namespace tessora::platform
