#pragma once
// `UpdateAppIcon { icon }`: the application's icon drawn to the item's size; a null icon draws
// nothing, so its place stays empty. Thread: main.

#include <QIcon>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tessora::update {

class UpdateAppIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QIcon icon READ icon WRITE setIcon NOTIFY iconChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY iconChanged)
public:
    explicit UpdateAppIcon(QQuickItem* parent = nullptr);

    QIcon icon() const { return m_icon; }
    void setIcon(const QIcon& icon);
    bool empty() const { return m_icon.isNull(); }

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void iconChanged();

private:
    QIcon m_icon;
};

}  // namespace tessora::update
