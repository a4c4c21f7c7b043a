#pragma once
// The right-click area over a mirror: it takes only a right press and a Control + left press,
// and opens the background menu there (MirrorMenu.qml, built anew from MirrorContextMenu::menu
// for each open); every other press, drag, wheel and hover reaches the items beneath.
// Thread: main. Without a model, or outside an engine, nothing opens.

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace tessora {

class AppModel;

class MirrorContextMenuArea : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The AppModel.
    Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY modelChanged)

public:
    explicit MirrorContextMenuArea(QQuickItem* parent = nullptr);

    QObject* modelObject() const;
    void setModelObject(QObject* model);

    // The open menu, or null.
    QObject* openMenu() const { return m_menu; }
    // Whether a press with these buttons and keys opens the menu.
    static bool opensMenu(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

    // The menu's items call this with their action.
    Q_INVOKABLE void trigger(const QString& action);

Q_SIGNALS:
    void modelChanged();
    void menuOpened();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void popUp(QPointF at);

    QPointer<AppModel> m_model;
    QPointer<QObject> m_menu;
};

}  // namespace tessora
