/*
 * Paints the mask overlay as one image of the item's size; changing the flag calls redraw() before
 * the signal, and a null image draws nothing.
 */
#include "NorvKamera/masks/MaskOverlayItem.h"

#include <QPainter>

namespace tessora {

void MaskOverlayItem::setUnder(bool under) {
    if (under == m_under)
        return;
    m_under = under;
    redraw();
    Q_EMIT underChanged();
}

void MaskOverlayItem::paint(QPainter* painter) {
    const QSize size = boundingRect().size().toSize();
    const QImage drawn = MaskDrawing::overlay(mask(), sources(), m_under, size);
    if (!drawn.isNull())
        painter->drawImage(0, 0, drawn);
}

}  // namespace tessora
