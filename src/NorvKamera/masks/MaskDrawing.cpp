/*
 * Renders a camera mask into premultiplied images with QPainter and OpenCV. Each part of the mask
 * becomes a layer: its shape is drawn as coverage, softened by the fill's feather, and used to cut
 * a full-size view of the fill. overlay stacks these layers, and preview sets the stack on the
 * camera picture, adding the frame shape, the crop and rounded corners. A null image means nothing
 * to draw and is passed along or skipped rather than treated as an error. OpenCV writes straight
 * into QImage memory, so sizes and formats have to match exactly.
 */
#include "NorvKamera/masks/MaskDrawing.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QBrush>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <opencv2/imgproc.hpp>

#include "NorvKamera/masks/MaskOutline.h"
#include "NorvKamera/masks/MaskPicture.h"

namespace tessora::MaskDrawing {

namespace {

// The gradient runs from the colour to this share of it.
constexpr double gradientDarkStop = 0.3;
// The blur fill's sigma: a 28th of the height, at least 2.
constexpr double blurPerHeight = 1.0 / 28;
constexpr double smallestBlur = 2;
// Plain grey where the blur fill has no picture, and the preview's ground without one.
constexpr double plainGrey = 0.5;
constexpr double previewGreyOpacity = 0.35;
// Outside the crop the preview is darkened by this.
constexpr double outsideCropDarkening = 0.45;
constexpr double outlineWidth = 1.5;
constexpr double outlineMiterLimit = 10;
constexpr double previewCorner = 6;
// A crop this close (in source widths) to the whole picture is the whole picture.
constexpr double wholeCropTolerance = 0.005;
// How far the outer rectangle of a ring reaches past the canvas, so that its antialiased border
// falls outside the visible pixels.
constexpr double outsideFrameGrowth = 2;
// A one-point stroke gets a line this long, so that a click leaves a dot.
constexpr double dotLength = 0.1;
constexpr double strokeMiterLimit = 10;
// Larger previews are not drawn: a size from a layout must not allocate without bound.
constexpr int largestSide = 16384;

QImage transparent(QSize size) {
    if (size.isEmpty())
        return {};
    // A new QImage holds uninitialised pixels, so it has to be filled before anything is blended
    // onto it. It is null if the allocation failed.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (!image.isNull())
        image.fill(Qt::transparent);
    return image;
}

// A premultiplied BGRA view of the image's pixels (little-endian hosts).
cv::Mat pixelsOf(QImage& image) {
    // The Mat owns nothing: the image must outlive it and must not be reassigned meanwhile. The
    // non-const bits() detaches first, so writing here leaves other QImage copies of the same data
    // alone. The stride is passed because rows may be padded.
    return {image.height(), image.width(), CV_8UC4, image.bits(),
            static_cast<std::size_t>(image.bytesPerLine())};
}

// share darkens by scaling the three channels alike: a red of 0.91 at share 0.3 becomes 0.273.
// Alpha stays opaque.
QColor colorOf(MaskColor color, double share = 1) {
    const MaskRGB c = rgb(color);
    return QColor::fromRgbF(static_cast<float>(c.red * share), static_cast<float>(c.green * share),
                            static_cast<float>(c.blue * share));
}

// The picture stretched to size: averaged when it shrinks, linear when it grows.
QImage stretched(const QImage& picture, QSize size) {
    QImage source = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage result(size, QImage::Format_ARGB32_Premultiplied);
    if (source.isNull() || result.isNull())
        return {};
    // Averaging is chosen only if both sides shrink. 1920x1080 to 1280x720 averages; 1000x400 to
    // 500x500 is interpolated, as its height grows. The aspect is not kept.
    const bool shrinks = size.width() < source.width() && size.height() < source.height();
    cv::Mat target = pixelsOf(result);
    // target already has the size and type asked for, so OpenCV writes into result's own memory.
    // With any mismatch it would allocate a new buffer and result would stay unfilled.
    cv::resize(pixelsOf(source), target, target.size(), 0, 0,
               shrinks ? cv::INTER_AREA : cv::INTER_LINEAR);
    return result;
}

// Blurs a layer's alpha (premultiplied white) with sigma, treating what lies outside it as
// empty; the margin keeps the blur from reaching the border.
cv::Mat softened(const cv::Mat& alpha, double sigma) {
    // Zero, negative and non-finite sigmas leave the coverage hard. marginFor makes the same test,
    // so such a layer gets no margin either.
    if (!std::isfinite(sigma) || sigma <= 0)
        return alpha;
    cv::Mat blurred;
    // The empty Size lets OpenCV derive the kernel from sigma, about three sigma to each side for
    // 8-bit data. marginFor reserves that much.
    cv::GaussianBlur(alpha, blurred, cv::Size(), sigma, sigma, cv::BORDER_CONSTANT);
    return blurred;
}

// Half the feather, as a share of the height, in pixels: 0.025 at 1080 rows gives 13.5. Using the
// height for both directions keeps the softness even.
double featherSigma(const MaskFill& fill, QSize size) { return fill.feather * size.height() * 0.5; }

int marginFor(double sigma) {
    // A sigma of 13.5 needs 41 pixels, 40.5 rounded up.
    return std::isfinite(sigma) && sigma > 0 ? static_cast<int>(std::ceil(3 * sigma)) : 0;
}

// Keeps the fill only where alpha (one byte a pixel, the layer's size) covers.
QImage masked(QImage fill, const cv::Mat& alpha) {
    if (fill.isNull())
        return fill;
    QImage shape(fill.size(), QImage::Format_ARGB32_Premultiplied);
    if (shape.isNull())
        return {};
    cv::Mat pixels = pixelsOf(shape);
    // Four equal channels are premultiplied white at that alpha. The merge lands in shape's memory
    // only because alpha has the same size as the fill.
    cv::merge(std::vector<cv::Mat>{alpha, alpha, alpha, alpha}, pixels);
    QPainter painter(&fill);
    // DestinationIn scales the fill by the shape's alpha: full coverage keeps a pixel, zero clears
    // it, and values between give the soft edge.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, shape);
    return fill;
}

// A path's coverage as one byte a pixel over size grown by margin on every side.
cv::Mat coverage(const QPainterPath& path, QSize size, int margin) {
    // The canvas is larger than the target so that parts of a path beyond the border are drawn
    // too. The blur then mixes in real coverage there instead of fading at the picture's edge.
    QImage canvas = transparent(size.grownBy({margin, margin, margin, margin}));
    if (canvas.isNull())
        return {};
    {
        // The inner block ends the painter before the pixels are read through OpenCV.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        // Puts the path's origin at (margin, margin), where layerOf cuts the target out again.
        painter.translate(margin, margin);
        painter.fillPath(path, Qt::white);
    }
    cv::Mat alpha;
    cv::extractChannel(pixelsOf(canvas), alpha, 3);
    return alpha;
}

// The shared last step of both layer overloads. alpha must be size plus margin on every side, or
// the cut below reaches outside it and OpenCV throws.
QImage layerOf(const MaskFill& fill, const Sources& sources, QSize size, cv::Mat alpha,
               int margin) {
    if (alpha.empty())
        return {};
    const cv::Mat soft = softened(alpha, featherSigma(fill, size));
    // Softening comes first and the margin is cut off afterwards. For 1920x1080 with margin 41,
    // the rectangle at (41, 41) is taken out of 2002x1162.
    return masked(fillView(fill, sources, size),
                  soft(cv::Rect(margin, margin, size.width(), size.height())).clone());
}

// QPainterPath fills odd-even by default, which would leave holes where an outline crosses itself.
// Winding fills a doubly covered part as well when both passes run the same way.
QPainterPath winding(QPainterPath path) {
    path.setFillRule(Qt::WindingFill);
    return path;
}

bool anyEdge(const MaskEdges& edges) {
    return edges.top >= smallestEdge || edges.bottom >= smallestEdge ||
           edges.left >= smallestEdge || edges.right >= smallestEdge;
}

// Checks the fills alone, not whether their part is visible, so a hidden area with a picture fill
// also makes sourcesFor load the file.
bool usesPicture(const CameraMask& mask) {
    const auto picture = [](const MaskFill& fill) { return fill.kind == MaskFill::Kind::picture; };
    return picture(mask.edgeFill) || picture(mask.brush.fill) || picture(mask.shape.fill) ||
           std::any_of(mask.areas.begin(), mask.areas.end(),
                       [&](const MaskArea& area) { return picture(area.fill); });
}

}  // namespace

Sources sourcesFor(const CameraMask& mask, QImage image) {
    Sources sources{std::move(image), {}};
    // Only a picture fill reads the file; the cache keeps it for the next redraw.
    if (usesPicture(mask)) {
        // If loading yields nothing, sources.picture stays null and fillView paints black instead.
        if (auto picture = loadMaskPicture(mask.picture))
            sources.picture = std::move(*picture);
    }
    return sources;
}

// Each bar extends past the frame by p, the longer side, so that feathering softens its inner edge
// and not the one at the picture's border. For 1920x1080 and top 0.13, the bar runs from -1920 to
// 140.4. Bars overlap in the corners, and the winding rule keeps those filled.
QPainterPath edgesShape(const MaskEdges& edges, const QRectF& rect) {
    const MaskEdges e = edges.clamped();
    const double w = rect.width();
    const double h = rect.height();
    const double p = std::max(w, h);
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    if (e.top > 0)
        path.addRect(rect.left() - p, rect.top() - p, w + 2 * p, p + e.top * h);
    if (e.bottom > 0)
        path.addRect(rect.left() - p, rect.bottom() - e.bottom * h, w + 2 * p, p + e.bottom * h);
    if (e.left > 0)
        path.addRect(rect.left() - p, rect.top() - p, p + e.left * w, h + 2 * p);
    if (e.right > 0)
        path.addRect(rect.right() - e.right * w, rect.top() - p, p + e.right * w, h + 2 * p);
    return path;
}

// Builds the region between a rectangle and the frame outline inside it; the odd-even rule turns
// the outline into a hole. With a frame, the region ends at that frame and what lies beyond is
// left alone. Without one, it covers the whole rect and a little more.
QPainterPath outsideFrameShape(const FrameShape& shape, const QRectF& rect,
                               const std::optional<QRectF>& frame) {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    // A square frame hides nothing, so the path stays empty.
    if (shape.kind == FrameShape::Kind::square)
        return path;
    const double g = outsideFrameGrowth;
    const QRectF outer = frame ? *frame : rect.adjusted(-g, -g, g, g);
    const QRectF inner = frame ? *frame : rect;
    path.addRect(outer);
    path.addPath(outline(shape.kind, inner, shape.radius));
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

// Draws strokes in order, white on transparent, so that the alpha is the brush's coverage. Points
// are shares of width and height.
QImage brushCanvas(const std::vector<MaskStroke>& strokes, QSize size) {
    QImage canvas = transparent(size);
    if (canvas.isNull())
        return canvas;
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = size.width();
    const double h = size.height();
    for (const MaskStroke& stroke : strokes) {
        // front() below needs at least one point.
        if (stroke.points.empty())
            continue;
        QPainterPath path;
        const auto map = [&](const MaskPoint& p) { return QPointF(p.x * w, p.y * h); };
        path.moveTo(map(stroke.points.front()));
        if (stroke.points.size() == 1)
            path.lineTo(map(stroke.points.front()) + QPointF(dotLength, 0));
        for (auto point = stroke.points.begin() + 1; point != stroke.points.end(); ++point)
            path.lineTo(map(*point));
        // The width is a share of the canvas width: 0.05 at 1280 gives 64 pixels. It never drops
        // below one pixel, and a non-finite value also becomes one.
        const double wanted = w * stroke.width;
        QPen pen(Qt::white, std::isfinite(wanted) ? std::max(wanted, 1.0) : 1.0, Qt::SolidLine,
                 Qt::RoundCap, Qt::RoundJoin);
        pen.setMiterLimit(strokeMiterLimit);
        // Clear makes the canvas transparent under the stroke, so an eraser removes what was
        // painted before it and a later stroke can paint there again.
        painter.setCompositionMode(stroke.erase ? QPainter::CompositionMode_Clear
                                                : QPainter::CompositionMode_SourceOver);
        painter.strokePath(path, pen);
    }
    return canvas;
}

QImage fillView(const MaskFill& fill, const Sources& sources, QSize size) {
    QImage view = transparent(size);
    if (view.isNull())
        return view;
    QPainter painter(&view);
    const QRectF all(QPointF(0, 0), QSizeF(size));
    switch (fill.kind) {
    case MaskFill::Kind::black:
        painter.fillRect(all, Qt::black);
        break;
    case MaskFill::Kind::color:
        painter.fillRect(all, colorOf(fill.color));
        break;
    case MaskFill::Kind::gradient: {
        QLinearGradient gradient(all.topLeft(), all.bottomRight());
        gradient.setColorAt(0, colorOf(fill.color));
        gradient.setColorAt(1, colorOf(fill.color, gradientDarkStop));
        painter.fillRect(all, gradient);
        break;
    }
    case MaskFill::Kind::blur: {
        // Stretched to the full view like the preview's own picture, so the blurred content lines
        // up with what lies beneath.
        QImage picture = sources.image.isNull() ? QImage() : stretched(sources.image, size);
        if (picture.isNull()) {
            painter.fillRect(all, QColor::fromRgbF(plainGrey, plainGrey, plainGrey));
            break;
        }
        // At 1080 rows sigma is about 38.6. Below 56 rows the minimum of 2 takes over.
        const double sigma = std::max(size.height() * blurPerHeight, smallestBlur);
        cv::Mat pixels = pixelsOf(picture);
        // Opaque: the border's pixels repeat, nothing fades in from outside.
        cv::GaussianBlur(pixels, pixels, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
        painter.drawImage(0, 0, picture);
        break;
    }
    case MaskFill::Kind::picture: {
        const QImage& picture = sources.picture;
        if (picture.isNull() || picture.width() < 1 || picture.height() < 1) {
            painter.fillRect(all, Qt::black);
            break;
        }
        // Fills the view, its aspect kept, centred; what overflows is cut.
        const double k = std::max(all.width() / picture.width(), all.height() / picture.height());
        // A 1000x1000 picture in a 1600x900 view gets k = 1.6 and becomes 1600x1600, placed at y =
        // -350 so that equal parts are cut above and below.
        const QSizeF scaled(picture.width() * k, picture.height() * k);
        const QRectF target(QPointF((all.width() - scaled.width()) / 2,
                                    (all.height() - scaled.height()) / 2),
                            scaled);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, picture);
        break;
    }
    }
    return view;
}

QImage layer(const MaskFill& fill, const Sources& sources, QSize size,
             const QPainterPath& shape) {
    if (size.isEmpty())
        return {};
    // The margin has to be known before drawing, since coverage must already include what the blur
    // will pull in from outside.
    const int margin = marginFor(featherSigma(fill, size));
    return layerOf(fill, sources, size, coverage(shape, size, margin), margin);
}

// For a ready canvas such as brushCanvas returns. Its size must match exactly; otherwise, or if it
// is null, there is no layer.
QImage layer(const MaskFill& fill, const Sources& sources, QSize size, const QImage& shape) {
    if (size.isEmpty() || shape.size() != size)
        return {};
    const int margin = marginFor(featherSigma(fill, size));
    QImage converted = shape.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    cv::Mat alpha;
    cv::extractChannel(pixelsOf(converted), alpha, 3);
    // A canvas draws nothing beyond its own size.
    cv::Mat framed;
    // Adds the empty margin layerOf expects. A stroke touching the border therefore fades there
    // when feathered, unlike a path that continues outside.
    cv::copyMakeBorder(alpha, framed, margin, margin, margin, margin, cv::BORDER_CONSTANT, 0);
    return layerOf(fill, sources, size, framed, margin);
}

// Decides per area by the same kind of test as CameraMask::hasCoverage: a polygon needs three
// points, a rectangle needs both sides above the limit.
bool isDrawable(const MaskArea& area) {
    if (!area.visible)
        return false;
    if (area.kind == MaskArea::Kind::polygon)
        return area.points.size() > 2;
    const MaskRect rect = area.rect.normalized();
    return rect.width > smallestSide && rect.height > smallestSide;
}

// Stacks edges, then areas in list order, then the brush, so later parts cover earlier ones. It
// reads neither enabled nor the frame shape; preview handles both around this call.
QImage overlay(const CameraMask& mask, const Sources& sources, bool under, QSize size) {
    QImage stack = transparent(size);
    if (stack.isNull())
        return stack;
    const QRectF all(QPointF(0, 0), QSizeF(size));
    {
        QPainter painter(&stack);
        const auto put = [&](const QImage& layer) {
            if (!layer.isNull())
                painter.drawImage(0, 0, layer);
        };
        if (anyEdge(mask.edges))
            put(layer(mask.edgeFill, sources, size, edgesShape(mask.edges, all)));
        for (const MaskArea& area : mask.areas) {
            if (isDrawable(area))
                put(layer(area.fill, sources, size, winding(outline(area, all))));
        }
        if (mask.brush.hasCoverage())
            put(layer(mask.brush.fill, sources, size, brushCanvas(mask.brush.strokes, size)));
    }
    if (under) {
        // Premultiplied, so every channel scales alike; rounded rather than QPainter's 8-bit
        // opacity, so a covered pixel is at 55 % exactly.
        cv::Mat pixels = pixelsOf(stack);
        // Source and target have the same size and type, so the scaling happens in place within
        // stack.
        pixels.convertTo(pixels, CV_8UC4, underOpacity);
    }
    return stack;
}

// Converts the crop from source to preview pixels. No value means there is no crop to show: it is
// invalid or practically the whole picture. The negated comparisons reject NaN too.
std::optional<QRectF> mappedCrop(QSizeF source, const QRectF& crop, double width) {
    const double sw = source.width();
    const double sh = source.height();
    if (!(sw > 0) || !(crop.width() > 0) || !(crop.height() > 0))
        return std::nullopt;
    // For a source 1920 wide the tolerance is 9.6 pixels, applied to position and size in both
    // directions.
    const double t = sw * wholeCropTolerance;
    if (std::abs(crop.x()) < t && std::abs(crop.y()) < t && std::abs(crop.width() - sw) < t &&
        std::abs(crop.height() - sh) < t)
        return std::nullopt;
    // One factor serves both axes: at 640 from 1920 it is a third, so a crop at x = 240 lands at
    // 80.
    const double k = width / sw;
    return QRectF(crop.x() * k, crop.y() * k, crop.width() * k, crop.height() * k);
}

double previewAspect(QSizeF source) {
    return source.width() > 0 && source.height() > 0 ? source.width() / source.height()
                                                     : 16.0 / 9.0;
}

QSize previewSize(QSizeF source, int width) {
    if (width < 1 || width > largestSide)
        return {};
    const double height = std::round(width / previewAspect(source));
    // Checked as a double before the cast, because converting an out-of-range value to int is
    // undefined. A 10x10000 source at width 640 would need 640000 rows and gives an empty size.
    if (!std::isfinite(height) || height < 1 || height > largestSide)
        return {};
    return {width, static_cast<int>(height)};
}

// Paints from the bottom up: picture or grey ground, mask, frame shape, darkening outside the
// crop, outline. An unusable size gives a null image.
QImage preview(const CameraMask& mask, const Sources& sources, QSizeF source, const QRectF& crop,
               int width, const QColor& accent) {
    const QSize size = previewSize(source, width);
    QImage content = transparent(size);
    if (content.isNull())
        return content;
    const QRectF all(QPointF(0, 0), QSizeF(size));
    const auto mapped = mappedCrop(source, crop, size.width());
    {
        QPainter painter(&content);
        painter.setRenderHint(QPainter::Antialiasing);
        const QImage picture = sources.image.isNull() ? QImage() : stretched(sources.image, size);
        if (!picture.isNull()) {
            painter.drawImage(0, 0, picture);
        } else {
            painter.setOpacity(previewGreyOpacity);
            painter.fillRect(all, QColor::fromRgbF(plainGrey, plainGrey, plainGrey));
            // Without this reset the mask and the outline would be drawn faint as well.
            painter.setOpacity(1);
        }
        if (mask.enabled) {
            painter.drawImage(0, 0, overlay(mask, sources, false, size));
            if (mask.shape.kind != FrameShape::Kind::square) {
                // The frame shape follows the crop; its feather is not shown here.
                MaskFill hard = mask.shape.fill;
                hard.feather = 0;
                const QImage outside =
                    layer(hard, sources, size, outsideFrameShape(mask.shape, all, mapped));
                if (!outside.isNull())
                    painter.drawImage(0, 0, outside);
            }
        }
        if (mapped) {
            const double g = outsideFrameGrowth;
            QPainterPath darkened;
            // With the odd-even rule the crop is a hole in the larger rectangle, so only its
            // surroundings get darker.
            darkened.setFillRule(Qt::OddEvenFill);
            darkened.addRect(all.adjusted(-g, -g, g, g));
            darkened.addRect(*mapped);
            painter.fillPath(darkened, QColor::fromRgbF(0, 0, 0, outsideCropDarkening));
            QPen pen(accent, outlineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
            pen.setMiterLimit(outlineMiterLimit);
            QPainterPath output;
            // The outline follows the frame shape while the mask is on; a disabled mask shows the
            // plain crop rectangle.
            if (mask.enabled)
                output = outline(mask.shape.kind, *mapped, mask.shape.radius);
            else
                output.addRect(*mapped);
            painter.strokePath(output, pen);
        }
    }
    QImage clipped = transparent(size);
    QPainter painter(&clipped);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath corners;
    corners.addRoundedRect(all, previewCorner, previewCorner);
    // Used as a texture, content starts at the origin and keeps its place, while filling a path
    // gives the rounded corners antialiased edges.
    painter.fillPath(corners, QBrush(content));
    return clipped;
}

}  // namespace tessora::MaskDrawing
