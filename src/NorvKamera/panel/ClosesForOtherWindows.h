#pragma once
// An invisible item behind the panel's content: whenever it enters a window it tells the
// panel's controller, which then closes the panel once another window takes the focus. It draws
// nothing and takes no events. Thread: main.

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace tessora {

class PanelController;

class ClosesForOtherWindows : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The model's PanelController.
    Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY controllerChanged)

public:
    explicit ClosesForOtherWindows(QQuickItem* parent = nullptr);

    QObject* controller() const;
    void setController(QObject* controller);

Q_SIGNALS:
    void controllerChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    void tell();

    QPointer<PanelController> m_controller;
};

}  // namespace tessora
