/*
 * Paints the source picture with the crop marked on it and passes the editor's gestures to
 * CropGestures. Changes of the source preview or of the model's settings schedule a repaint, and
 * paint() gathers the current values into a Scene for the static draw(), which needs no model.
 * Gestures and drawing both place the picture with CropGestures::pictureRect(), so a pointer
 * position matches what is seen. Visibility and model together decide m_shown, and setShown()
 * keeps the viewer counts of the hub and the model in step with it.
 */
#include "NorvKamera/camera/CropOverlay.h"

#include <utility>

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include "NorvKamera/camera/CropGestures.h"
#include "NorvKamera/camera/ItemOnScreen.h"
#include "NorvKamera/camera/PreviewHub.h"
#include "NorvKamera/camera/SourcePreview.h"
#include "NorvKamera/core/AppModel.h"

namespace tessora {
namespace {

constexpr double defaultAspect = 16.0 / 9.0;

cv::Rect2d toCv(const QRectF& rect) { return {rect.x(), rect.y(), rect.width(), rect.height()}; }
QRectF toQt(const cv::Rect2d& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

}  // namespace

CropOverlay::CropOverlay(QQuickItem* parent) : QQuickPaintedItem(parent) {
    // Until this assignment m_onScreen is null, so a callback during construction counts as not on
    // screen; the updateShown() below then reads the real state.
    m_onScreen = new ItemOnScreen(*this, [this](bool) { updateShown(); });
    updateShown();
}

CropOverlay::~CropOverlay() {
    // No calls back into a half-destroyed item.
    delete std::exchange(m_onScreen, nullptr);
    // Gives back the viewer registrations if the item was still shown.
    setShown(false);
}

QObject* CropOverlay::modelObject() const { return m_model; }
// An object of another type casts to null and so clears the model.
void CropOverlay::setModelObject(QObject* model) { setModel(qobject_cast<AppModel*>(model)); }

void CropOverlay::setModel(AppModel* model) {
    if (model == m_model) return;
    // Must run while m_model is still the old model, since that is where the viewers were added;
    // updateShown() below registers with the new one.
    setShown(false);
    if (m_model) {
        disconnect(&m_model->preview().source(), nullptr, this, nullptr);
        disconnect(m_model, nullptr, this, nullptr);
    }
    m_model = model;
    if (m_model) {
        const SourcePreview* source = &m_model->preview().source();
        for (auto changed : {&SourcePreview::imageChanged, &SourcePreview::sourceSizeChanged,
                             &SourcePreview::cropChanged, &SourcePreview::faceChanged}) {
            connect(source, changed, this, [this] {
                update();
                Q_EMIT sourceChanged();
            });
        }
        // The crop follows the profile's framing.
        connect(m_model, &AppModel::settingsChanged, this, [this] { update(); });
        // Only the flag is dropped: the model is being destroyed, so there is no count left to
        // give back.
        connect(m_model, &QObject::destroyed, this, [this] { m_shown = false; });
    }
    updateShown();
    update();
    Q_EMIT modelChanged();
    Q_EMIT sourceChanged();
}

void CropOverlay::setAccent(QColor accent) {
    if (accent == m_accent) return;
    m_accent = accent;
    update();
    Q_EMIT accentChanged();
}

bool CropOverlay::hasImage() const {
    return m_model && !m_model->preview().source().image().isNull();
}

qreal CropOverlay::aspect() const {
    if (!m_model) return defaultAspect;
    const QSizeF size = m_model->preview().source().sourceSize();
    // Also keeps a zero height out of the division below.
    if (!(size.width() > 0) || !(size.height() > 0)) return defaultAspect;
    return size.width() / size.height();
}

// Computed afresh at each use, so a resized item or a new source size needs no cache to be
// refreshed.
QRectF CropOverlay::picture() const {
    if (!m_model) return {};
    return CropGestures::pictureRect(m_model->preview().source().sourceSize(), size());
}

void CropOverlay::drag(qreal dx, qreal dy) {
    if (m_model) CropGestures::applyEditorDrag(*m_model, picture(), dx, dy);
}

void CropOverlay::zoom(qreal factor, qreal x, qreal y) {
    if (m_model) CropGestures::applyEditorZoom(*m_model, picture(), factor, {x, y});
}

void CropOverlay::centerOnFace() {
    if (m_model) CropGestures::centerOnFace(*m_model);
}

void CropOverlay::paint(QPainter* painter) {
    if (!m_model) {
        const Look look;
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(Qt::black);
        painter->drawRoundedRect(QRectF(QPointF(0, 0), size()), look.cornerRadius,
                                 look.cornerRadius);
        return;
    }
    const SourcePreview& source = m_model->preview().source();
    // The marked crop comes from the model, which is given the preview's crop, and not straight
    // from the preview; this is why settingsChanged must repaint too.
    const QRectF crop = toQt(m_model->cropRect(toCv(source.crop())));
    draw(*painter, size(), {source.image(), source.sourceSize(), crop, source.face()}, m_accent);
}

// The order is the stacking: black, picture, dimming, border, thirds, face. The rounded clip stays
// set for all of them.
void CropOverlay::draw(QPainter& painter, QSizeF size, const Scene& scene, QColor accent,
                       const Look& look) {
    const QRectF whole(QPointF(0, 0), size);
    QPainterPath rounded;
    rounded.addRoundedRect(whole, look.cornerRadius, look.cornerRadius);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(rounded);
    painter.fillRect(whole, Qt::black);
    const QSizeF sourceSize = scene.sourceSize;
    const QRectF picture = CropGestures::pictureRect(sourceSize, size);
    if (!scene.image.isNull()) painter.drawImage(picture, scene.image);
    // Without a source size there is no scale for the overlays. A picture that is already there
    // has been drawn across the whole item by then.
    if (!(sourceSize.width() > 0) || !(sourceSize.height() > 0)) return;

    const QRectF crop = CropGestures::toView(scene.crop, sourceSize, picture);

    QPainterPath dimmed;
    // With the odd-even rule a point inside both rectangles counts twice and stays unfilled, so
    // only the picture around the crop is dimmed.
    dimmed.setFillRule(Qt::OddEvenFill);
    dimmed.addRect(picture);
    dimmed.addRect(crop);
    painter.fillPath(dimmed, withAlpha(Qt::black, look.dimOpacity));

    painter.setBrush(Qt::NoBrush);
    // The pen is centred on the crop's edge: of a width of 2, 1 lies inside and 1 outside.
    painter.setPen(QPen(accent, look.borderWidth));
    painter.drawRect(crop);

    painter.setPen(QPen(withAlpha(Qt::white, look.thirdsOpacity), look.thirdsWidth));
    // For a crop from y = 30 with a height of 90 the horizontal lines lie at 60 and 90.
    for (const double third : {1.0 / 3, 2.0 / 3}) {
        const double y = crop.top() + crop.height() * third;
        const double x = crop.left() + crop.width() * third;
        painter.drawLine(QPointF(crop.left(), y), QPointF(crop.right(), y));
        painter.drawLine(QPointF(x, crop.top()), QPointF(x, crop.bottom()));
    }

    if (const std::optional<QRectF>& face = scene.face) {
        QPen dashed(withAlpha(Qt::yellow, look.faceOpacity), look.faceWidth);
        // Qt counts dashes in pen widths.
        dashed.setDashPattern({look.faceDash / look.faceWidth, look.faceGap / look.faceWidth});
        painter.setPen(dashed);
        painter.drawRect(CropGestures::toView(*face, sourceSize, picture));
    }
}

// The item counts as shown only with a model and while on screen; the check of m_onScreen covers
// construction and destruction, when it is null.
void CropOverlay::updateShown() { setShown(m_model && m_onScreen && m_onScreen->onScreen()); }

void CropOverlay::setShown(bool shown) {
    // Repeated calls with the same state stop here, so an added viewer is removed once and not
    // twice.
    if (shown == m_shown) return;
    m_shown = shown;
    // Without a model the flag still changes, but there is nobody to register with.
    if (!m_model) return;
    if (shown) {
        m_model->preview().addSourceViewer();
        m_model->addViewer();
    } else {
        m_model->preview().removeSourceViewer();
        m_model->removeViewer();
    }
}

}  // namespace tessora
