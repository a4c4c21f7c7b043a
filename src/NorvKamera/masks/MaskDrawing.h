#pragma once
// How the views draw a camera mask with the mask renderer's geometry: the edge bands and the
// outside of the frame shape as paths (an area's path is MaskOutline's outline), the brush
// strokes, a fill, a fill cut out by a softened shape, the whole overlay and the settings'
// preview with its crop. Pure QPainter functions into QImages; the mask views and the tool call
// them. Thread: any, except sourcesFor (main only: the picture cache). Nothing fails: a fill
// without its picture draws the stated fallback.

#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QMetaType>
#include <QPainterPath>
#include <QRectF>
#include <QSize>
#include <QVariant>

#include "NorvKamera/masks/CameraMask.h"

namespace tessora::MaskDrawing {

// The pictures a mask's fills may show, resolved before drawing.
struct Sources {
    // The picture under the mask, which the blur fill blurs; null: none (grey).
    QImage image;
    // The mask picture of the picture fill (loadMaskPicture's); null: black.
    QImage picture;
};

// The sources of a mask over `image`: its picture from the process-wide cache. Thread: main.
Sources sourcesFor(const CameraMask& mask, QImage image);

// Edges below this on every side draw no edge layer.
inline constexpr double smallestEdge = 0.001;
// Rectangles and ovals this narrow or low (or less) draw nothing.
inline constexpr double smallestSide = 0.002;
// How strongly the overlay shows when the picture under the mask shows through.
inline constexpr double underOpacity = 0.55;

// One rectangle per clamped edge above 0, each reaching max(W, H) beyond rect so that a
// softened band does not fade at the picture's border.
QPainterPath edgesShape(const MaskEdges& edges, const QRectF& rect);

// The region between the outer rectangle (frame, or rect grown by 2 on every side) and the
// frame shape in the inner one (frame, or rect), with the odd-even fill rule set; empty for
// square.
QPainterPath outsideFrameShape(const FrameShape& shape, const QRectF& rect,
                               const std::optional<QRectF>& frame = std::nullopt);

// The strokes in white on a transparent layer of `size`; erasing strokes clear what lies
// before them.
QImage brushCanvas(const std::vector<MaskStroke>& strokes, QSize size);

// What a covered place shows, over all of `size`.
QImage fillView(const MaskFill& fill, const Sources& sources, QSize size);

// The fill kept where the shape covers, its alpha softened with sigma fill.feather × height
// × 0.5: a path filled white by its own fill rule (it may reach beyond the layer, so that a
// softened border does not fade there), or a canvas of `size` (nothing beyond it).
QImage layer(const MaskFill& fill, const Sources& sources, QSize size, const QPainterPath& shape);
QImage layer(const MaskFill& fill, const Sources& sources, QSize size, const QImage& shape);

// Whether an area is drawn at all: visible, and a side above smallestSide or above 2 points.
bool isDrawable(const MaskArea& area);

// Edge layer, areas and brush, back to front, at underOpacity when `under`; transparent
// elsewhere. Neither enabled nor the frame shape is looked at.
QImage overlay(const CameraMask& mask, const Sources& sources, bool under, QSize size);

// The crop in preview coordinates for a preview `width` wide; none without a source size or
// crop, or for a crop within half a percent of the source width of the whole picture.
std::optional<QRectF> mappedCrop(QSizeF source, const QRectF& crop, double width);

// The preview's aspect ratio: the source's, 16:9 without one.
double previewAspect(QSizeF source);
// The preview's size for that width in that ratio; empty when too small or too large to draw.
QSize previewSize(QSizeF source, int width);

// The settings' preview: the source picture (or grey), the mask when enabled with its frame
// shape's outside following the crop, the darkened outside of the crop and the output's
// outline in `accent`, clipped to corners of 6.
QImage preview(const CameraMask& mask, const Sources& sources, QSizeF source, const QRectF& crop,
               int width, const QColor& accent);

// The mask a QVariant carries (the views' `mask` property); the default mask for anything else.
inline CameraMask maskFrom(const QVariant& value) {
    return value.canConvert<CameraMask>() ? value.value<CameraMask>() : CameraMask::defaults();
}

}  // namespace tessora::MaskDrawing

// View models hand masks to the views in QVariants.
Q_DECLARE_METATYPE(tessora::CameraMask)
