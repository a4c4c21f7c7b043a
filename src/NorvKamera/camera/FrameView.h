#pragma once
// Shows the hub's output frames in a Qt Quick item. Its PreviewLayer adapter scales each frame on
// the hub's post queue into the item's 16:9 box (device pixels), on black with the corners
// outside cornerRadius clear, and hands the newest picture to the item; updatePaintNode turns it
// into one texture, mirrored while `flipped`. Frames faster than the window replace each other.
// Thread: main; the adapter's enqueue on "software.ombrelon.tessora.spiegel". Nothing fails.

#include <memory>

#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace tessora {

namespace base {
class Executor;
class PixelBuffer;
}  // namespace base

class PreviewHub;
class PreviewLayer;

class FrameView : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool flipped READ flipped WRITE setFlipped NOTIFY flippedChanged)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY
                   cornerRadiusChanged)

public:
    explicit FrameView(QQuickItem* parent = nullptr);
    ~FrameView() override;

    // Registers the adapter with `hub`; `mainQueue` carries the repaint requests and both must
    // outlive the view. A second call moves the adapter to the new hub.
    void attach(PreviewHub& hub, base::Executor& mainQueue);
    PreviewHub* hub() const { return m_hub; }
    // The hub is gone (its owner was destroyed): nothing to remove the adapter from.
    void forgetHub() { m_hub = nullptr; }
    std::shared_ptr<PreviewLayer> layer() const;

    bool flipped() const { return m_flipped; }
    void setFlipped(bool flipped);
    qreal cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(qreal radius);

    // Opaque inside the rounded rectangle of `box` with corner `radius`, clear outside; null
    // without a radius (no corners to clear).
    static QImage cornerMask(QSize box, qreal radius);
    // The picture the adapter makes of one frame: `frame` (BGRA or NV12) scaled smoothly into
    // `box`, centred on black, then cut by `mask` (a cornerMask of the box, or null). Null for an
    // empty box or a frame it cannot read.
    static QImage compose(const base::PixelBuffer& frame, QSize box, const QImage& mask);
    // Black in `box` cut by `mask`: the picture after a flush that removes the shown one.
    static QImage black(QSize box, const QImage& mask);

    // The pictures turned into textures so far, and the last one (for tests).
    int paints() const { return m_paints; }
    const QImage& shown() const { return m_shown; }

Q_SIGNALS:
    void flippedChanged();
    void cornerRadiusChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    class Layer;

    // The 16:9 box inside the item, in item coordinates.
    QRectF pictureRect() const;
    // Tells the adapter the box in device pixels and the radius.
    void updateBox();

    std::shared_ptr<Layer> m_layer;
    PreviewHub* m_hub = nullptr;
    bool m_flipped = false;
    qreal m_cornerRadius = 0;
    int m_paints = 0;
    QImage m_shown;
};

}  // namespace tessora
