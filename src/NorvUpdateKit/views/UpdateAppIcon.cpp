/*
 * Paints a QIcon as a Qt Quick item; setting a different icon schedules a repaint and emits
 * iconChanged, which the empty property shares.
 */
#include "NorvUpdateKit/views/UpdateAppIcon.h"

#include <QPainter>

namespace tessora::update {

UpdateAppIcon::UpdateAppIcon(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void UpdateAppIcon::setIcon(const QIcon& icon) {
    if (icon.cacheKey() == m_icon.cacheKey()) return;
    m_icon = icon;
    update();
    Q_EMIT iconChanged();
}

void UpdateAppIcon::paint(QPainter* painter) {
    if (m_icon.isNull()) return;
    m_icon.paint(painter, boundingRect().toRect());
}

}  // namespace tessora::update
