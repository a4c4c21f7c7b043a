#include "NorvKamera/masks/MaskItem.h"

namespace tessora {

MaskItem::MaskItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    // The editor's gestures lie under the views.
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
    setAcceptTouchEvents(false);
    m_sources = MaskDrawing::sourcesFor(m_mask, m_image);
}

void MaskItem::setMask(const CameraMask& mask) {
    if (mask == m_mask)
        return;
    m_mask = mask;
    m_sources = MaskDrawing::sourcesFor(m_mask, m_image);
    redraw();
    Q_EMIT maskChanged();
}

void MaskItem::setMaskValue(const QVariant& value) { setMask(MaskDrawing::maskFrom(value)); }

void MaskItem::setImage(const QImage& image) {
    if (image == m_image)
        return;
    m_image = image;
    m_sources.image = image;
    redraw();
    Q_EMIT imageChanged();
}

void MaskItem::redraw() {
    polish();
    update();
}

void MaskItem::updatePolish() {
    // Here on the main thread, never while painting; the cache serves pictures it holds.
    m_sources = MaskDrawing::sourcesFor(m_mask, m_image);
}

}  // namespace tessora
