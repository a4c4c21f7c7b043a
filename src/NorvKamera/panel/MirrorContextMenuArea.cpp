/*
 * Turns a menu press into a newly built QML menu and passes the chosen action on. A press that
 * passes the filter goes to popUp(), which creates the menu from the model's current entries and
 * asks it to open at that point; its items come back through trigger(). Model and menu are held
 * weakly, so either may be destroyed first.
 */
#include "NorvKamera/panel/MirrorContextMenuArea.h"

#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/panel/MirrorContextMenu.h"
#include "base/Log.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "panel"};

}  // namespace

MirrorContextMenuArea::MirrorContextMenuArea(QQuickItem* parent) : QQuickItem(parent) {
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
}

QObject* MirrorContextMenuArea::modelObject() const { return m_model; }

void MirrorContextMenuArea::setModelObject(QObject* model) {
    // An object of another type casts to null and so clears the model, after which no menu opens.
    auto* appModel = qobject_cast<AppModel*>(model);
    if (appModel == m_model) return;
    m_model = appModel;
    Q_EMIT modelChanged();
}

bool MirrorContextMenuArea::opensMenu(Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
    return button == Qt::RightButton ||
           (button == Qt::LeftButton && modifiers.testFlag(Qt::ControlModifier));
}

void MirrorContextMenuArea::mousePressEvent(QMouseEvent* event) {
    if (!opensMenu(event->button(), event->modifiers())) {
        // Clicks and drags belong to the picture's interaction beneath.
        event->ignore();
        return;
    }
    event->accept();
    popUp(event->position());
}

void MirrorContextMenuArea::trigger(const QString& action) {
    if (m_model) MirrorContextMenu::trigger(*m_model, action);
}

void MirrorContextMenuArea::popUp(QPointF at) {
    QQmlEngine* engine = qmlEngine(this);
    if (!m_model || !engine) return;
    // Deleted from the event loop, since one of the old menu's handlers may still be running.
    if (m_menu) m_menu->deleteLater();
    // A qrc file loads at once, so the component is either ready here or has failed.
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Tessora/panel/MirrorMenu.qml")));
    QObject* menu = component.isReady()
                        ? component.createWithInitialProperties(
                              {{QStringLiteral("entries"), MirrorContextMenu::menuValue(*m_model)},
                               {QStringLiteral("area"), QVariant::fromValue<QObject*>(this)}},
                              qmlContext(this))
                        : nullptr;
    if (!menu) {
        log.error("Das Menü des Spiegels ließ sich nicht bauen: %{public}s",
                  component.errorString().toStdString());
        return;
    }
    // The caller owns a created object; with this parent it is destroyed along with the area.
    menu->setParent(this);
    // A popup shows in the window of its parent item.
    menu->setProperty("parent", QVariant::fromValue<QQuickItem*>(this));
    m_menu = menu;
    // Untyped parameters of a QML function are QVariants to the meta-object, hence the argument
    // types.
    QMetaObject::invokeMethod(menu, "openAt", Q_ARG(QVariant, at.x()), Q_ARG(QVariant, at.y()));
    Q_EMIT menuOpened();
}

}  // namespace tessora
