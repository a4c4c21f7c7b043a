#include "NorvKamera/masks/MaskRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <opencv2/imgproc.hpp>

#include "NorvKamera/masks/MaskKernels.h"
#include "NorvKamera/masks/MaskOutline.h"
#include "NorvKamera/masks/MaskPicture.h"

namespace tessora {

namespace {

constexpr double maxBakeWidth = 960;
constexpr double maxFeather = 0.1;
// A blur this narrow would not show; the sharp mask is kept.
constexpr double minimumSigma = 0.3;
// Below this an edge covers nothing, and shapes must be larger than minimumSide.
constexpr double minimumEdge = 0.001;
constexpr double minimumSide = 0.002;
// The blur fill: a quarter of the picture, blurred by h × 0.25 / 28 quarter pixels.
constexpr double blurScale = 0.25;
constexpr double blurDivisor = 28;
// A gradient runs from the full colour to this fraction of it.
constexpr double gradientDarkEnd = 0.3;
// More entries than this empty the gradient cache before the next is stored.
constexpr std::size_t gradientCacheLimit = 8;
constexpr double minimumCornerRadius = 0.02;
constexpr double maximumCornerRadius = 0.5;

cv::Mat bgraCopy(const QImage& picture) {
    const QImage converted = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (converted.isNull())
        return {};
    return cv::Mat(converted.height(), converted.width(), CV_8UC4,
                   const_cast<uchar*>(converted.constBits()),
                   static_cast<std::size_t>(converted.bytesPerLine()))
        .clone();
}

const cv::Mat& placeholderMat() {
    static const cv::Mat placeholder = bgraCopy(builtInMaskPicture());
    return placeholder;
}

std::optional<cv::Mat> placeholderImage() {
    const cv::Mat& placeholder = placeholderMat();
    return placeholder.empty() ? std::nullopt : std::optional(placeholder);
}

cv::Vec4b opaque(MaskColor color) {
    const MaskRGB c = rgb(color);
    const auto channel = [](double value) {
        return static_cast<uchar>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
    };
    return {channel(c.blue), channel(c.green), channel(c.red), 255};
}

// The covered part of a bake in picture pixels, one bake pixel wider for the interpolation.
cv::Rect pictureRect(const cv::Rect& covered, cv::Size bake, int width, int height) {
    if (covered.empty())
        return {};
    const double sx = static_cast<double>(width) / bake.width;
    const double sy = static_cast<double>(height) / bake.height;
    const int left = static_cast<int>(std::floor((covered.x - 1) * sx));
    const int top = static_cast<int>(std::floor((covered.y - 1) * sy));
    const int right = static_cast<int>(std::ceil((covered.br().x + 1) * sx));
    const int bottom = static_cast<int>(std::ceil((covered.br().y + 1) * sy));
    return cv::Rect(cv::Point(left, top), cv::Point(right, bottom)) &
           cv::Rect(0, 0, width, height);
}

// Fills in the runs of a layer's scaled mask.
void findRuns(MaskRenderer::Layer& layer) {
    // Gaps shorter than this stay inside a run: it costs less to blend them than to split.
    constexpr int shortestGap = 32;
    const cv::Mat& scaled = layer.scaled;
    layer.runs.clear();
    layer.rowRuns.assign(static_cast<std::size_t>(scaled.rows) + 1, 0);
    for (int y = 0; y < scaled.rows; ++y) {
        layer.rowRuns[static_cast<std::size_t>(y)] = static_cast<int>(layer.runs.size());
        const uchar* row = scaled.ptr<uchar>(y);
        int x = 0;
        while (x < scaled.cols) {
            while (x < scaled.cols && row[x] == 0)
                ++x;
            if (x == scaled.cols)
                break;
            const int start = x;
            int end = x;
            while (x < scaled.cols && x - end < shortestGap) {
                if (row[x] != 0)
                    end = x + 1;
                ++x;
            }
            x = end;
            layer.runs.emplace_back(start, end);
        }
    }
    layer.rowRuns.back() = static_cast<int>(layer.runs.size());
}

// Calls visit(y, x0, x1) for each run of the layer in picture row y, columns x0…x1, cut to
// the target rectangle.
template <class Visit>
void forEachRun(const MaskRenderer::Layer& layer, const cv::Rect& target, const Visit& visit) {
    for (int y = target.y; y < target.br().y; ++y) {
        const auto row = static_cast<std::size_t>(y - layer.placed.y);
        for (int r = layer.rowRuns[row]; r < layer.rowRuns[row + 1]; ++r) {
            const cv::Range& run = layer.runs[static_cast<std::size_t>(r)];
            const int x0 = std::max(target.x, layer.placed.x + run.start);
            const int x1 = std::min(target.br().x, layer.placed.x + run.end);
            if (x0 < x1)
                visit(y, x0, x1);
        }
    }
}

// The covered part of a mask at bake size scaled to a w × h picture, pixel centres aligned as
// when the whole bake is scaled.
MaskRenderer::Layer makeLayer(cv::Mat mask, const MaskFill& fill, int width, int height) {
    MaskRenderer::Layer layer{.mask = std::move(mask),
                              .fill = fill,
                              .scaled = {},
                              .placed = {},
                              .runs = {},
                              .rowRuns = {}};
    layer.placed = pictureRect(cv::boundingRect(layer.mask), layer.mask.size(), width, height);
    if (layer.placed.empty())
        return layer;
    if (layer.mask.cols == width && layer.mask.rows == height) {
        layer.scaled = layer.mask(layer.placed);
        findRuns(layer);
        return layer;
    }
    const double sx = static_cast<double>(layer.mask.cols) / width;
    const double sy = static_cast<double>(layer.mask.rows) / height;
    const cv::Matx23d toBake(sx, 0, (layer.placed.x + 0.5) * sx - 0.5, 0, sy,
                             (layer.placed.y + 0.5) * sy - 0.5);
    cv::warpAffine(layer.mask, layer.scaled, toBake, layer.placed.size(),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    findRuns(layer);
    return layer;
}

void fillEdges(QPainter& painter, cv::Size bake, const MaskEdges& edges) {
    const double bw = bake.width;
    const double bh = bake.height;
    // Reaches beyond the bitmap, so that the antialiasing leaves no seam at its border.
    const double g = 2 * std::max(bw, bh);
    if (edges.top > 0)
        painter.fillRect(QRectF(-g, -g, bw + 2 * g, bh * edges.top + g), Qt::white);
    if (edges.bottom > 0)
        painter.fillRect(QRectF(-g, bh - bh * edges.bottom, bw + 2 * g, g + bh * edges.bottom),
                         Qt::white);
    if (edges.left > 0)
        painter.fillRect(QRectF(-g, -g, g + bw * edges.left, bh + 2 * g), Qt::white);
    if (edges.right > 0)
        painter.fillRect(QRectF(bw - bw * edges.right, -g, g + bw * edges.right, bh + 2 * g),
                         Qt::white);
}

void fillArea(QPainter& painter, cv::Size bake, const MaskArea& area) {
    QPainterPath path = outline(area, QRectF(0, 0, bake.width, bake.height));
    path.setFillRule(Qt::WindingFill);
    painter.fillPath(path, Qt::white);
}

void paintStrokes(QPainter& painter, cv::Size bake, const MaskBrush& brush) {
    const double bw = bake.width;
    const double bh = bake.height;
    for (const MaskStroke& stroke : brush.strokes) {
        if (stroke.points.empty())
            continue;
        // Erasing paints black, so later painting covers it again.
        QPen pen(stroke.erase ? Qt::black : Qt::white);
        pen.setWidthF(std::max(stroke.width * bw, 1.0));
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        QPainterPath path(QPointF(stroke.points.front().x * bw, stroke.points.front().y * bh));
        if (stroke.points.size() == 1)
            path.lineTo(path.currentPosition() + QPointF(0.1, 0));
        for (auto point = stroke.points.begin() + 1; point != stroke.points.end(); ++point)
            path.lineTo(point->x * bw, point->y * bh);
        painter.strokePath(path, pen);
    }
}

// The part of the region where a layer's mask is not black.
cv::Rect coveredPart(const MaskRenderer::Layer& layer, const cv::Rect& region) {
    int left = region.br().x;
    int right = region.x;
    int top = region.br().y;
    int bottom = region.y;
    forEachRun(layer, layer.placed & region, [&](int y, int x0, int x1) {
        left = std::min(left, x0);
        right = std::max(right, x1);
        top = std::min(top, y);
        bottom = y + 1;
    });
    return left < right ? cv::Rect(left, top, right - left, bottom - top) : cv::Rect();
}

bool coversArea(const MaskArea& area) {
    if (!area.visible)
        return false;
    if (area.kind == MaskArea::Kind::polygon)
        return area.points.size() > 2;
    const MaskRect rect = area.rect.normalized();
    return rect.width > minimumSide && rect.height > minimumSide;
}

}  // namespace

// A layer's fill other than blur: pixels of the whole picture (BGRA) or a constant colour.
struct MaskRenderer::Fill {
    cv::Mat pixels;
    cv::Vec4b constant{0, 0, 0, 255};
};

namespace {

// Whether n bytes of a mask are all 0, eight at a time.
bool black(const uchar* mask, int n) {
    std::uint64_t any = 0;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, mask + i, sizeof eight);
        any |= eight;
    }
    for (; i < n; ++i)
        any |= mask[i];
    return any == 0;
}

}  // namespace

// The blur fill of a region: a quarter of it (each pixel the mean of a 4 × 4 block, the last
// column and row repeated where a side is no multiple of four), blurred with the Gaussian of
// `sigma` quarter pixels with its border repeated, then four times as large again (bilinear at
// pixel centres). Only the quarter pixels that the covered part needs are made, and a row is
// scaled back only where a layer covers it. The buffers stay for the next frame.
class MaskRenderer::BlurFill {
public:
    // `needed` is the part of the region (in its own pixels) that layers may read.
    void make(const cv::Mat& region, double sigma, const cv::Rect& needed) {
        const maskkernels::Kernels& k = maskkernels::kernels();
        m_cols = region.cols;
        m_rows = region.rows;
        const int qcols = (m_cols + 3) / 4;
        const int qrows = (m_rows + 3) / 4;
        // The kernel size cv::GaussianBlur takes for 8-bit pictures.
        const int radius = (cvRound(sigma * 6 + 1) | 1) / 2;
        const cv::Mat kernel = cv::getGaussianKernel(2 * radius + 1, sigma, CV_64F);
        m_taps.resize(static_cast<std::size_t>(radius) + 1);
        for (int t = 0; t <= radius; ++t)
            m_taps[static_cast<std::size_t>(t)] = static_cast<float>(kernel.at<double>(radius + t));

        // Each output pixel x reads the quarter pixels x/4 − 1 … x/4 + 1, the same for rows.
        const auto clampTo = [](int v, int n) { return std::clamp(v, 0, n); };
        m_x0 = clampTo(needed.x / 4 - 1, qcols);
        m_x1 = clampTo((needed.br().x - 1) / 4 + 2, qcols);
        const int y0 = clampTo(needed.y / 4 - 1, qrows);
        const int y1 = clampTo((needed.br().y - 1) / 4 + 2, qrows);
        // Their Gaussian reads radius quarter pixels further on each side.
        const int sx0 = clampTo(m_x0 - radius, qcols);
        const int sx1 = clampTo(m_x1 + radius, qcols);
        const int sy0 = clampTo(y0 - radius, qrows);
        const int sy1 = clampTo(y1 + radius, qrows);

        // One pixel before a row and four after it, for the scaling's neighbours.
        m_between.resize(4 * (static_cast<std::size_t>(qcols) + 5));
        m_wide.resize(4 * (static_cast<std::size_t>(m_cols + 7) / 8 * 8));
        m_small.create(qrows, qcols, CV_8UC4);
        m_floats.create(qrows, qcols, CV_32FC4);
        m_blurred.create(qrows, qcols, CV_8UC4);
        const int whole = std::min(sx1, m_cols / 4);
        for (int qy = sy0; qy < sy1; ++qy) {
            const uchar* rows[4];
            for (int r = 0; r < 4; ++r)
                rows[r] = region.ptr<uchar>(std::min(4 * qy + r, m_rows - 1));
            uchar* out = m_small.ptr<uchar>(qy);
            if (whole > sx0) {
                const uchar* from[4] = {rows[0] + 16 * sx0, rows[1] + 16 * sx0,
                                        rows[2] + 16 * sx0, rows[3] + 16 * sx0};
                k.quarter(from, whole - sx0, out + 4 * sx0);
            }
            // The ragged last block repeats the region's last column.
            for (int qx = std::max(whole, sx0); qx < sx1; ++qx) {
                uchar block[4][16];
                for (int r = 0; r < 4; ++r)
                    for (int i = 0; i < 4; ++i)
                        std::memcpy(block[r] + 4 * i,
                                    rows[r] + 4 * std::min(4 * qx + i, m_cols - 1), 4);
                const uchar* blockRows[4] = {block[0], block[1], block[2], block[3]};
                k.quarter(blockRows, 1, out + 4 * qx);
            }
        }
        const cv::Rect source(sx0, sy0, sx1 - sx0, sy1 - sy0);
        if (source.empty())
            return;
        m_small(source).convertTo(m_floats(source), CV_32F);

        // Down the columns into a line with radius repeated pixels at each end, then along it.
        m_line.resize(4 * (static_cast<std::size_t>(qcols) + 2 * static_cast<std::size_t>(radius)));
        float* line = m_line.data() + 4 * radius;
        m_pointers.resize(2 * static_cast<std::size_t>(radius) + 1);
        for (int qy = y0; qy < y1; ++qy) {
            for (int t = 0; t <= 2 * radius; ++t)
                m_pointers[static_cast<std::size_t>(t)] =
                    m_floats.ptr<float>(std::clamp(qy - radius + t, 0, qrows - 1)) + 4 * sx0;
            k.blurDown(m_pointers.data(), m_taps.data(), radius, 4 * (sx1 - sx0), line + 4 * sx0);
            if (sx0 == 0)
                for (int p = -radius; p < 0; ++p)
                    std::memcpy(line + 4 * p, line, 4 * sizeof(float));
            if (sx1 == qcols)
                for (int p = qcols; p < qcols + radius; ++p)
                    std::memcpy(line + 4 * p, line + 4 * (qcols - 1), 4 * sizeof(float));
            if (m_x1 > m_x0)
                k.blurAlong(line + 4 * m_x0, m_taps.data(), radius, m_x1 - m_x0,
                            m_blurred.ptr<uchar>(qy) + 4 * m_x0);
        }
    }

    // Row y of the region's blur fill (its pixel 0), made at least where the mask row, which
    // starts at column from, covers columns from…to.
    const uchar* row(int y, const uchar* mask, int from, int to) {
        const maskkernels::Kernels& k = maskkernels::kernels();
        const int qcols = m_blurred.cols;
        const int last = m_blurred.rows - 1;
        // Output row y lies at quarter row (y + 0.5) / 4 − 0.5: between j − 1 and j, 3/8 and
        // 5/8 or 1/8 and 7/8, or between j and j + 1, 7/8 and 1/8 or 5/8 and 3/8.
        const int j = y >> 2;
        static constexpr int lowerWeight[4] = {5, 7, 1, 3};
        const int upper = std::clamp((y & 3) < 2 ? j - 1 : j, 0, last);
        const int lower = std::clamp((y & 3) < 2 ? j : j + 1, 0, last);
        std::uint16_t* between = m_between.data() + 4;
        k.between(m_blurred.ptr<uchar>(upper) + 4 * m_x0, m_blurred.ptr<uchar>(lower) + 4 * m_x0,
                  lowerWeight[y & 3], 4 * (m_x1 - m_x0), between + 4 * m_x0);
        if (m_x0 == 0)
            std::memcpy(between - 4, between, 4 * sizeof(std::uint16_t));
        if (m_x1 == qcols)
            for (int p = qcols; p < qcols + 4; ++p)
                std::memcpy(between + 4 * p, between + 4 * (qcols - 1), 4 * sizeof(std::uint16_t));
        // In groups of 32 pixels, each made only when the mask covers some of it.
        constexpr int group = 32;
        for (int x = from & ~7; x < to; x += group) {
            const int start = std::max(x, from);
            const int end = std::min(x + group, to);
            if (black(mask + (start - from), end - start))
                continue;
            k.widen(between, x, end, m_wide.data());
        }
        return m_wide.data();
    }

private:
    int m_cols = 0;
    int m_rows = 0;
    // The quarter columns m_x0…m_x1 the rows read; their blurred pixels are made.
    int m_x0 = 0;
    int m_x1 = 0;
    std::vector<float> m_taps;
    cv::Mat m_small;
    cv::Mat m_floats;
    cv::Mat m_blurred;
    std::vector<float> m_line;
    std::vector<const float*> m_pointers;
    std::vector<std::uint16_t> m_between;
    std::vector<uchar> m_wide;
};

cv::Size MaskRenderer::bakeSize(int width, int height) {
    const double scale = std::min(maxBakeWidth / width, 1.0);
    return {std::max(1, static_cast<int>(std::lround(width * scale))),
            std::max(1, static_cast<int>(std::lround(height * scale)))};
}

double MaskRenderer::bakeSigma(double feather, int bakeHeight) {
    const double used = std::isfinite(feather) && feather >= 0 ? std::min(feather, maxFeather) : 0;
    const double sigma = used * bakeHeight * 0.5;
    return sigma > minimumSigma ? sigma : 0;
}

std::optional<cv::Mat> MaskRenderer::bakeMask(
    int width, int height, double feather,
    const std::function<void(QPainter&, cv::Size)>& draw) {
    const cv::Size bake = bakeSize(width, height);
    QImage bitmap(bake.width, bake.height, QImage::Format_Grayscale8);
    if (bitmap.isNull())
        return std::nullopt;
    bitmap.fill(0);
    {
        QPainter painter(&bitmap);
        if (!painter.isActive())
            return std::nullopt;
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter, bake);
    }
    cv::Mat mask = cv::Mat(bake.height, bake.width, CV_8UC1, bitmap.bits(),
                           static_cast<std::size_t>(bitmap.bytesPerLine()))
                       .clone();
    if (const double sigma = bakeSigma(feather, bake.height); sigma > 0)
        cv::GaussianBlur(mask, mask, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
    return mask;
}

std::vector<MaskRenderer::Layer> MaskRenderer::bakeLayers(const CameraMask& mask, int width,
                                                          int height) {
    std::vector<Layer> layers;
    const MaskEdges edges = mask.edges.clamped();
    if (edges.top >= minimumEdge || edges.bottom >= minimumEdge || edges.left >= minimumEdge ||
        edges.right >= minimumEdge) {
        const auto draw = [&](QPainter& painter, cv::Size bake) {
            fillEdges(painter, bake, edges);
        };
        if (auto baked = bakeMask(width, height, mask.edgeFill.feather, draw))
            layers.push_back(makeLayer(std::move(*baked), mask.edgeFill, width, height));
    }
    for (const MaskArea& area : mask.areas) {
        if (!coversArea(area))
            continue;
        if (auto baked =
                bakeMask(width, height, area.fill.feather,
                         [&](QPainter& painter, cv::Size bake) { fillArea(painter, bake, area); }))
            layers.push_back(makeLayer(std::move(*baked), area.fill, width, height));
    }
    if (mask.brush.hasCoverage()) {
        if (auto baked = bakeMask(width, height, mask.brush.fill.feather,
                                  [&](QPainter& painter, cv::Size bake) {
                                      paintStrokes(painter, bake, mask.brush);
                                  }))
            layers.push_back(makeLayer(std::move(*baked), mask.brush.fill, width, height));
    }
    return layers;
}

std::optional<cv::Mat> MaskRenderer::bakeShape(const FrameShape& shape, int width, int height) {
    // The frame's border is never softened.
    return bakeMask(width, height, 0, [&](QPainter& painter, cv::Size bake) {
        const QRectF whole(0, 0, bake.width, bake.height);
        painter.fillRect(whole, Qt::white);
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        switch (shape.kind) {
        case FrameShape::Kind::square:
            path.addRect(whole);
            break;
        case FrameShape::Kind::rounded: {
            const double radius = std::isnan(shape.radius)
                                      ? minimumCornerRadius
                                      : std::clamp(shape.radius, minimumCornerRadius,
                                                   maximumCornerRadius);
            const double corner =
                std::min(radius * bake.height, std::min(bake.width, bake.height) * 0.5);
            path.addRoundedRect(whole, corner, corner);
            break;
        }
        case FrameShape::Kind::oval:
        case FrameShape::Kind::circle:
            path = outline(shape.kind, whole, shape.radius);
            break;
        }
        painter.fillPath(path, Qt::black);
    });
}

MaskRenderer::MaskRenderer(PictureLoader load)
    : loadPicture(load ? std::move(load) : PictureLoader(loadPictureFile)) {}

MaskRenderer::~MaskRenderer() { work.stop(); }

void MaskRenderer::invalidate() {
    ++generation;
    shapeKey.reset();
}

void MaskRenderer::applyAreas(Image& image, const CameraMask& mask, int width, int height) {
    if (!mask.enabled || !mask.hasCoverage() || width <= 0 || height <= 0) {
        roomKey.reset();
        return;
    }
    prepareLayers(mask, width, height);
    if (roomLayers.empty() || image.pixels.empty())
        return;
    blendLayers(image, roomLayers, mask.picture, width, height);
}

void MaskRenderer::applyShape(Image& image, const CameraMask& mask, int width, int height) {
    if (!mask.enabled || mask.shape.kind == FrameShape::Kind::square || width <= 0 ||
        height <= 0)
        return;
    const ShapeKey key{mask.shape.kind, mask.shape.radius, mask.shape.fill, width, height};
    if (!shapeKey || *shapeKey != key) {
        shapeLayer = bakeShape(mask.shape, width, height);
        m_shape = shapeLayer ? makeLayer(*shapeLayer, mask.shape.fill, width, height) : Layer{};
        shapeKey = key;
    }
    if (!shapeLayer || image.pixels.empty())
        return;
    blendLayers(image, std::span(&m_shape, 1), mask.picture, width, height);
}

void MaskRenderer::prepareLayers(const CameraMask& mask, int width, int height) {
    if (!roomKey || roomKey->width != width || roomKey->height != height) {
        roomLayers = bakeLayers(mask, width, height);
        roomKey = RoomKey{.stamp = generation, .width = width, .height = height};
        return;
    }
    if (roomKey->stamp == generation)
        return;
    {
        std::lock_guard guard(handoff->lock);
        if (handoff->baked && handoff->baked->key.width == width &&
            handoff->baked->key.height == height && roomKey->stamp < handoff->baked->key.stamp) {
            roomLayers = handoff->baked->layers;
            roomKey = handoff->baked->key;
        }
    }
    if (roomKey->stamp == generation || requested == generation)
        return;
    requested = generation;
    {
        std::lock_guard guard(handoff->lock);
        handoff->wanted = generation;
    }
    work.async([handoff = handoff, copy = mask, stamp = generation, width, height] {
        {
            std::lock_guard guard(handoff->lock);
            if (handoff->wanted != stamp)
                return;
        }
        std::vector<Layer> layers = bakeLayers(copy, width, height);
        std::lock_guard guard(handoff->lock);
        if (!handoff->baked || handoff->baked->key.stamp < stamp)
            handoff->baked = Baked{.key = {.stamp = stamp, .width = width, .height = height},
                                   .layers = std::move(layers)};
    });
}

void MaskRenderer::blendLayers(Image& image, std::span<const Layer> layers,
                               const std::optional<std::string>& pictureName, int width,
                               int height) {
    const maskkernels::Kernels& k = maskkernels::kernels();
    // The blurred frame comes from the picture as it came in, before any layer changed it, and
    // only where blur layers cover the region.
    const cv::Rect region = image.region();
    cv::Rect blurred;
    for (const Layer& layer : layers)
        if (layer.fill.kind == MaskFill::Kind::blur)
            blurred |= coveredPart(layer, region);
    if (!blurred.empty()) {
        if (!m_blur)
            m_blur = std::make_unique<BlurFill>();
        m_blur->make(image.pixels, height * blurScale / blurDivisor, blurred - image.origin);
    }
    for (const Layer& layer : layers) {
        const cv::Rect target = layer.placed & region;
        if (target.empty())
            continue;
        Fill fill;
        switch (layer.fill.kind) {
        case MaskFill::Kind::blur:
            break;
        case MaskFill::Kind::color:
            fill.constant = opaque(layer.fill.color);
            break;
        case MaskFill::Kind::gradient:
            fill.pixels = gradient(layer.fill.color, width, height);
            break;
        case MaskFill::Kind::picture:
            if (auto picture = pictureImage(pictureName)) {
                if (m_coverSource.data != picture->data || m_cover.cols != width ||
                    m_cover.rows != height) {
                    // Scaled to cover the picture, centred.
                    const double scale = std::max(static_cast<double>(width) / picture->cols,
                                                  static_cast<double>(height) / picture->rows);
                    const cv::Matx23d cover(scale, 0, (width - picture->cols * scale) / 2, 0,
                                            scale, (height - picture->rows * scale) / 2);
                    cv::warpAffine(*picture, m_cover, cover, cv::Size(width, height),
                                   cv::INTER_LINEAR, cv::BORDER_REPLICATE);
                    m_coverSource = *picture;
                }
                fill.pixels = m_cover;
            }
            break;
        case MaskFill::Kind::black:
            break;
        }
        forEachRun(layer, target, [&](int y, int x0, int x1) {
            const int count = x1 - x0;
            const cv::Point local = cv::Point(x0, y) - image.origin;
            uchar* out = image.pixels.ptr<uchar>(local.y) + 4 * local.x;
            const uchar* m = layer.scaled.ptr<uchar>(y - layer.placed.y) + (x0 - layer.placed.x);
            if (layer.fill.kind == MaskFill::Kind::blur) {
                const uchar* row = m_blur->row(local.y, m, local.x, local.x + count);
                k.blend(out, m, row + 4 * local.x, false, count);
            } else if (fill.pixels.empty()) {
                k.blend(out, m, fill.constant.val, true, count);
            } else {
                k.blend(out, m, fill.pixels.ptr<uchar>(y) + 4 * x0, false, count);
            }
        });
    }
}

const cv::Mat& MaskRenderer::gradient(MaskColor color, int width, int height) {
    std::string key = std::string(caseName(color)) + "-" + std::to_string(width) + "x" +
                      std::to_string(height);
    if (const auto found = gradientCache.find(key); found != gradientCache.end())
        return found->second;
    // From the full colour at the top left to its dark end at the bottom right, sampled at
    // pixel centres along the diagonal.
    cv::Mat image(height, width, CV_8UC4);
    const MaskRGB c = rgb(color);
    const double length = static_cast<double>(width) * width + static_cast<double>(height) * height;
    for (int y = 0; y < height; ++y) {
        auto* row = image.ptr<cv::Vec4b>(y);
        for (int x = 0; x < width; ++x) {
            const double t =
                std::clamp(((x + 0.5) * width + (y + 0.5) * height) / length, 0.0, 1.0);
            const double factor = 1 - (1 - gradientDarkEnd) * t;
            row[x] = {static_cast<uchar>(std::lround(c.blue * factor * 255)),
                      static_cast<uchar>(std::lround(c.green * factor * 255)),
                      static_cast<uchar>(std::lround(c.red * factor * 255)), 255};
        }
    }
    if (gradientCache.size() > gradientCacheLimit)
        gradientCache.clear();
    return gradientCache.emplace(std::move(key), std::move(image)).first->second;
}

std::optional<cv::Mat> MaskRenderer::pictureImage(const std::optional<std::string>& name) {
    if (!name)
        return placeholderImage();
    const auto shown = [](const PictureEntry& entry) {
        return entry.image ? entry.image : placeholderImage();
    };
    if (picture && picture->name == *name)
        return shown(*picture);
    {
        std::lock_guard guard(handoff->lock);
        if (handoff->picture && handoff->picture->name == *name)
            picture = handoff->picture;
    }
    if (picture && picture->name == *name)
        return shown(*picture);
    if (pictureLoading != *name) {
        pictureLoading = *name;
        work.async([handoff = handoff, load = loadPicture, loaded = *name] {
            std::optional<cv::Mat> image;
            if (std::optional<QImage> read = load(loaded); read && !read->isNull()) {
                cv::Mat pixels = bgraCopy(*read);
                if (!pixels.empty())
                    image = std::move(pixels);
            }
            std::lock_guard guard(handoff->lock);
            handoff->picture = PictureEntry{.name = loaded, .image = std::move(image)};
        });
    }
    // The previous picture stays until the new one is there; a first one shows black meanwhile.
    if (picture)
        return shown(*picture);
    return std::nullopt;
}

}  // namespace tessora
