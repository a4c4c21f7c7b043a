#include "NorvKamera/camera/FrameView.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <opencv2/imgproc.hpp>

#include "NorvKamera/camera/AreaScale.h"
#include "NorvKamera/camera/PreviewHub.h"
#include "NorvKamera/camera/PreviewLayer.h"
#include "base/Executor.h"
#include "base/HandOff.h"
#include "base/PixelBufferViews.h"

namespace tessora {
namespace {

constexpr double pictureAspect = 16.0 / 9.0;

// The frame as a QImage: BGRA wrapped without a copy, NV12 converted; null otherwise.
QImage frameImage(const base::PixelBuffer& frame) {
    switch (frame.format()) {
    case base::PixelFormat::bgra:
        return base::imageView(frame);
    case base::PixelFormat::nv12: {
        const cv::Mat nv12 = base::nv12Mat(frame);
        if (nv12.empty()) return {};
        QImage converted(frame.width(), frame.height(), QImage::Format_ARGB32_Premultiplied);
        if (converted.isNull()) return {};
        cv::Mat target(converted.height(), converted.width(), CV_8UC4, converted.bits(),
                       static_cast<std::size_t>(converted.bytesPerLine()));
        cv::cvtColor(nv12, target, cv::COLOR_YUV2BGRA_NV12);
        return converted;
    }
    case base::PixelFormat::grey8:  // masks, never an output frame
        break;
    }
    return {};
}

// DestinationIn with the mask, as a plain loop: only the corners' pixels are not fully opaque
// in the mask, and the mirror's post queue spends its time on the scaling.
void cut(QImage& picture, const QImage& mask) {
    if (mask.isNull() || mask.size() != picture.size()) return;
    for (int y = 0; y < picture.height(); ++y) {
        auto* pixels = reinterpret_cast<QRgb*>(picture.scanLine(y));
        const auto* cover = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const unsigned alpha = qAlpha(cover[x]);
            if (alpha == 255) continue;
            const QRgb p = pixels[x];
            const auto times = [alpha](unsigned channel) { return (channel * alpha + 127) / 255; };
            pixels[x] = qRgba(times(qRed(p)), times(qGreen(p)), times(qBlue(p)), times(qAlpha(p)));
        }
    }
}

}  // namespace

// The hub's view of the item. Thread: enqueue on the post queue; flush there or on the main
// thread; setBox and take on the main (or, while it is blocked, the render) thread.
class FrameView::Layer final : public PreviewLayer, public std::enable_shared_from_this<Layer> {
public:
    Layer(FrameView* view, base::Executor* mainQueue) : m_view(view), m_main(mainQueue) {}

    void setMainQueue(base::Executor& mainQueue) {
        std::lock_guard lock(sperre);
        m_main = &mainQueue;
    }

    void setBox(QSize box, qreal radius) {
        std::lock_guard lock(sperre);
        if (box == m_box && radius == m_radius) return;
        m_box = box;
        m_radius = radius;
        m_mask = cornerMask(box, radius);
    }

    void enqueue(SampleBuffer sample) override {
        QSize box;
        QImage mask;
        {
            std::lock_guard lock(sperre);
            box = m_box;
            mask = m_mask;
        }
        QImage picture = compose(sample.buffer, box, mask);
        // The screen never holds one of the sink's slots past this call.
        sample.buffer = {};
        if (picture.isNull()) return;
        m_newest.put(std::move(picture));
        requestUpdate();
    }

    void flush(bool removeImage) override {
        if (!removeImage) {
            m_newest.take();
            return;
        }
        QSize box;
        QImage mask;
        {
            std::lock_guard lock(sperre);
            box = m_box;
            mask = m_mask;
        }
        // Replacing whatever waits: a frame that came before the flush is not shown after it.
        m_newest.put(black(box, mask));
        requestUpdate();
    }

    bool failed() const override { return false; }

    std::optional<QImage> take() { return m_newest.take(); }

private:
    // One repaint request at a time; frames that come meanwhile share it.
    void requestUpdate() {
        if (m_updatePending.exchange(true)) return;
        base::Executor* main = nullptr;
        {
            std::lock_guard lock(sperre);
            main = m_main;
        }
        if (!main) {
            m_updatePending = false;
            return;
        }
        main->post([weak = weak_from_this(), view = m_view] {
            if (auto self = weak.lock()) self->m_updatePending = false;
            if (view) view->update();
        });
    }

    const QPointer<FrameView> m_view;
    base::HandOff<QImage> m_newest;
    std::atomic<bool> m_updatePending{false};

    std::mutex sperre;
    base::Executor* m_main;  // guarded by sperre
    QSize m_box;  // guarded by sperre
    qreal m_radius = 0;  // guarded by sperre
    QImage m_mask;  // guarded by sperre
};

FrameView::FrameView(QQuickItem* parent)
    : QQuickItem(parent), m_layer(std::make_shared<Layer>(this, nullptr)) {
    setFlag(ItemHasContents);
    // Another window may have another pixel ratio.
    connect(this, &QQuickItem::windowChanged, this, [this] { updateBox(); });
}

FrameView::~FrameView() {
    if (m_hub) m_hub->removeLayer(m_layer);
}

void FrameView::attach(PreviewHub& hub, base::Executor& mainQueue) {
    if (m_hub == &hub) return;
    if (m_hub) m_hub->removeLayer(m_layer);
    m_layer->setMainQueue(mainQueue);
    m_hub = &hub;
    m_hub->addLayer(m_layer);
}

std::shared_ptr<PreviewLayer> FrameView::layer() const { return m_layer; }

void FrameView::setFlipped(bool flipped) {
    if (flipped == m_flipped) return;
    m_flipped = flipped;
    update();
    Q_EMIT flippedChanged();
}

void FrameView::setCornerRadius(qreal radius) {
    if (radius == m_cornerRadius) return;
    m_cornerRadius = radius;
    updateBox();
    Q_EMIT cornerRadiusChanged();
}

QImage FrameView::cornerMask(QSize box, qreal radius) {
    if (box.isEmpty() || !(radius > 0)) return {};
    QImage mask(box, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(box)), radius, radius);
    painter.fillPath(rounded, Qt::black);
    return mask;
}

QImage FrameView::compose(const base::PixelBuffer& frame, QSize box, const QImage& mask) {
    if (box.isEmpty() || frame.isEmpty()) return {};
    QImage scaled;
    {
        // Only a view of the frame's pixels; it goes with this scope.
        const QImage source = frameImage(frame);
        if (source.isNull()) return {};
        const QSize fitted = source.size().scaled(box, Qt::KeepAspectRatio);
        // A camera frame is nearly always larger than the mirror: our own single-threaded pass
        // then, which costs less than QImage's threads on a busy post queue. A frame of the
        // box's size is copied, as the picture must not hold the frame's pixels.
        scaled = fitted == source.size() ? source.copy() : areaScaled(source, fitted);
        if (scaled.isNull())
            scaled = source.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    if (scaled.isNull()) return {};
    QImage picture;
    if (scaled.size() == box && mask.isNull()) {
        // Fills the box already and keeps its corners: the scaled frame is the picture.
        picture = std::move(scaled);
        if (picture.format() != QImage::Format_ARGB32_Premultiplied)
            picture.convertTo(QImage::Format_ARGB32_Premultiplied);
        return picture;
    }
    picture = QImage(box, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::black);
    {
        QPainter painter(&picture);
        painter.drawImage((box.width() - scaled.width()) / 2, (box.height() - scaled.height()) / 2,
                          scaled);
    }
    cut(picture, mask);
    return picture;
}

QImage FrameView::black(QSize box, const QImage& mask) {
    if (box.isEmpty()) box = QSize(16, 9);
    QImage picture(box, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::black);
    if (mask.size() == box) cut(picture, mask);
    return picture;
}

QRectF FrameView::pictureRect() const {
    const double w = width();
    const double h = height();
    if (!(w > 0) || !(h > 0)) return {};
    const double fitted = std::min(w, h * pictureAspect);
    return {(w - fitted) / 2, (h - fitted / pictureAspect) / 2, fitted, fitted / pictureAspect};
}

void FrameView::updateBox() {
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QRectF picture = pictureRect();
    const QSize box(static_cast<int>(std::lround(picture.width() * ratio)),
                    static_cast<int>(std::lround(picture.height() * ratio)));
    m_layer->setBox(box, m_cornerRadius * ratio);
}

void FrameView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    updateBox();
    update();
}

void FrameView::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged) updateBox();
}

QSGNode* FrameView::updatePaintNode(QSGNode* old, UpdatePaintNodeData* /*data*/) {
    auto* node = static_cast<QSGImageNode*>(old);
    std::optional<QImage> next = m_layer->take();
    if (next && !next->isNull() && window()) {
        if (!node) {
            node = window()->createImageNode();
            node->setOwnsTexture(true);
            node->setFiltering(QSGTexture::Linear);
        }
        // The one copy of a frame outside the post queue.
        node->setTexture(window()->createTextureFromImage(*next));
        ++m_paints;
        m_shown = std::move(*next);
    }
    if (!node) return nullptr;
    node->setRect(pictureRect());
    node->setTextureCoordinatesTransform(m_flipped ? QSGImageNode::MirrorHorizontally
                                                   : QSGImageNode::NoTransform);
    return node;
}

}  // namespace tessora
