/*
 * Translates mouse, wheel and pinch events into the drag, zoom and doubleClick signals. A drag
 * lives in one optional position: a press sets it, moves report the difference to it and advance
 * it, and endDrag() clears it. The cursor is derived from that position and from canDrag, so it is
 * updated after either changes.
 */
#include "NorvKamera/camera/CropInteraction.h"

#include <QCursor>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

#include "NorvKamera/camera/CropGestures.h"

namespace tessora {

CropInteraction::CropInteraction(QQuickItem* parent) : QQuickItem(parent) {
    // Control-clicks belong to the context menu above; they are refused in mousePressEvent.
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptHoverEvents(false);
    updateCursor();
}

void CropInteraction::setCanDrag(bool canDrag) {
    if (canDrag == m_canDrag) return;
    m_canDrag = canDrag;
    // Turning dragging off in mid-drag ends the drag at once; otherwise later moves would still be
    // reported.
    if (!m_canDrag) endDrag();
    updateCursor();
    Q_EMIT canDragChanged();
}

void CropInteraction::updateCursor() {
    if (!m_canDrag) {
        unsetCursor();
        return;
    }
    setCursor(m_last ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
}

void CropInteraction::endDrag() {
    // A release and a lost grab may both arrive for one drag; the second finds nothing to end.
    if (!m_last) return;
    m_last.reset();
    updateCursor();
}

bool CropInteraction::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            const QPointF at = gesture->position();
            // The pinch value is a relative change: 0.05 becomes the factor 1.05.
            Q_EMIT zoom(CropGestures::pinchFactor(gesture->value()), at.x(), at.y());
            event->accept();
            return true;
        }
    }
    return QQuickItem::event(event);
}

void CropInteraction::mousePressEvent(QMouseEvent* event) {
    // Ignoring the press lets Qt offer it to the items beneath.
    if (event->button() != Qt::LeftButton || event->modifiers().testFlag(Qt::ControlModifier)) {
        event->ignore();
        return;
    }
    // Accepted also without dragging, so that a double click arrives.
    event->accept();
    if (!m_canDrag) return;
    m_last = event->position();
    updateCursor();
}

void CropInteraction::mouseMoveEvent(QMouseEvent* event) {
    // Unset after a press without dragging and after a double click, so those moves report
    // nothing.
    if (!m_last) return;
    const QPointF position = event->position();
    const QPointF moved = position - *m_last;
    // Stored before the signal: a handler may turn canDrag off, which clears m_last, and storing
    // afterwards would revive the drag.
    m_last = position;
    Q_EMIT drag(moved.x(), moved.y());
}

void CropInteraction::mouseReleaseEvent(QMouseEvent* /*event*/) { endDrag(); }

// When another item takes the grab no release arrives here, so the drag must end now.
void CropInteraction::mouseUngrabEvent() { endDrag(); }

void CropInteraction::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The second press of a double click starts no drag.
    endDrag();
    Q_EMIT doubleClick();
}

void CropInteraction::wheelEvent(QWheelEvent* event) {
    const std::optional<double> factor =
        CropGestures::wheelFactor(event->pixelDelta(), event->angleDelta());
    // A wheel event without a vertical part is passed on, for instance to a scrolling parent.
    if (!factor) {
        event->ignore();
        return;
    }
    const QPointF at = event->position();
    Q_EMIT zoom(*factor, at.x(), at.y());
}

}  // namespace tessora
