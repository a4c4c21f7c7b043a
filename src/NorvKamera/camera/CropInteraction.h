#pragma once
// The pointer surface laid over a picture that can be moved and zoomed (the crop editor, the
// panel's mirror): a left drag reports its movement since the last event (only while `canDrag`,
// with the open and closed hand), a wheel or a pinch reports a zoom factor at the pointer, a
// double click reports itself. It decides nothing: the host turns the signals into framing.
// Thread: main. Right presses and Control-clicks are left to the items around it.

#include <optional>

#include <QPointF>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace tessora {

class CropInteraction : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool canDrag READ canDrag WRITE setCanDrag NOTIFY canDragChanged)

public:
    explicit CropInteraction(QQuickItem* parent = nullptr);

    bool canDrag() const { return m_canDrag; }
    void setCanDrag(bool canDrag);
    bool dragging() const { return m_last.has_value(); }

Q_SIGNALS:
    void canDragChanged();
    // The pointer's movement since the previous drag event, in item coordinates (y down).
    void drag(qreal dx, qreal dy);
    void zoom(qreal factor, qreal x, qreal y);
    void doubleClick();

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void endDrag();
    void updateCursor();

    bool m_canDrag = true;
    // The position of the previous drag event; set only while a drag is under way.
    std::optional<QPointF> m_last;
};

}  // namespace tessora
