#include "NorvKamera/backgrounds/CompositionSteps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QImage>
#include <QPainter>
#include <QFontMetricsF>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "NorvKamera/core/RenderFonts.h"

namespace tessora {

namespace {

// Mask values at or below this harden to 0 (2.5 v − 0.75 ≤ 0 in 8 bits).
constexpr int hardenedZeroBelow = 77;
constexpr double edgeSoftening = 0.7;
// The sure core of the person: M′ of 0.96 and more, less a rim of this radius.
constexpr double coreRim = 1.5;
constexpr double edgeSpread = 5;
constexpr double sharpVideoUpTo = 0.01;
constexpr int videoScaleDown = 4;

// How far a Gaussian blur of that sigma reaches: OpenCV's kernels span 3 sigma each way for
// 8-bit pictures and 4 for deeper ones.
int blurReach(double sigma, int depth) {
    const double sigmas = depth == CV_8U ? 3 : 4;
    return (cvRound(sigma * sigmas * 2 + 1) | 1) / 2;
}

cv::Mat ellipse(double radius) {
    const int diameter = 2 * static_cast<int>(std::ceil(radius)) + 1;
    return cv::getStructuringElement(cv::MORPH_ELLIPSE, {diameter, diameter});
}

// The hardening ramp 2.5 v − 0.75·255, rounded and clamped, in integers that vectorise:
// 2.5 v − 191.25 always ends in .25 or .75, so rounding is the floor of (10 v − 763) / 4.
// (Lambdas rather than functions, so that the loops they are passed to inline them.)
constexpr auto hardened = [](int v) {
    return static_cast<std::uint8_t>(std::clamp((10 * v - 763) >> 2, 0, 255));
};

// The sure part of the edge mask: 25 v − 24·255, clamped (whole numbers, nothing to round).
constexpr auto sure = [](int v) {
    return static_cast<std::uint8_t>(std::clamp(25 * v - 6120, 0, 255));
};

// Maps source pixel centres to target pixel centres for a continuous scale-then-move.
cv::Matx23d centred(double scaleX, double scaleY, double moveX, double moveY) {
    return {scaleX, 0, moveX + 0.5 * scaleX - 0.5, 0, scaleY, moveY + 0.5 * scaleY - 0.5};
}

// Scratch pictures are views into buffers that only grow, so their filters must not read past
// the view's edge into the rest of the buffer.
constexpr int clamped = cv::BORDER_REPLICATE | cv::BORDER_ISOLATED;

// A size × type view of `keep`, which grows to hold it.
cv::Mat sized(cv::Mat& keep, cv::Size size, int type) {
    if (keep.type() != type || keep.cols < size.width || keep.rows < size.height)
        keep.create(std::max(keep.rows, size.height), std::max(keep.cols, size.width), type);
    return keep(cv::Rect({0, 0}, size));
}

void warp(const cv::Mat& from, const cv::Matx23d& transform, cv::Mat& into) {
    cv::warpAffine(from, into, transform, into.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
}

// (a·w + b·(255 − w) + 127) / 255, exactly, in 16-bit steps that vectorise.
inline std::uint8_t mix(unsigned a, unsigned b, unsigned weight) {
    const auto t = static_cast<std::uint16_t>(a * weight + b * (255 - weight) + 128);
    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

// Loops in blocks of a fixed length, so that the compiler turns them into vector code without
// a remainder to guess at; the few values past the last block go one by one.
constexpr int block = 16;

void mixRow(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
            const std::uint8_t* __restrict weight, std::uint8_t* __restrict out, int count) {
    int j = 0;
    for (; j + block <= count; j += block)
        for (int i = 0; i < block; ++i)
            out[j + i] = mix(a[j + i], b[j + i], weight[j + i]);
    for (; j < count; ++j)
        out[j] = mix(a[j], b[j], weight[j]);
}

// The colours weighed (premultiplied) by the core: c·k, in 16 bits.
void weighRow(const std::uint8_t* __restrict colour, const std::uint8_t* __restrict weight,
              std::uint16_t* __restrict out, int count) {
    int j = 0;
    for (; j + block <= count; j += block)
        for (int i = 0; i < block; ++i)
            out[j + i] = static_cast<std::uint16_t>(colour[j + i] * weight[j + i]);
    for (; j < count; ++j)
        out[j] = static_cast<std::uint16_t>(colour[j] * weight[j]);
}

// A row of one channel through `ramp`, in blocks that vectorise.
template <typename Ramp>
void rampRow(const std::uint8_t* __restrict from, std::uint8_t* __restrict to, int count,
             Ramp ramp) {
    int x = 0;
    for (; x + block <= count; x += block)
        for (int i = 0; i < block; ++i)
            to[x + i] = ramp(from[x + i]);
    for (; x < count; ++x)
        to[x] = ramp(from[x]);
}

// The mean of each 2 × 2 block of two rows of `width` BGRA pixels; an odd last column is
// repeated.
void shrinkRow(const std::uint16_t* __restrict upper, const std::uint16_t* __restrict lower,
               float* __restrict out, int width) {
    const auto mean = [&](int x, int i, int right) {
        return 0.25f * static_cast<float>(upper[8 * x + i] + upper[right + i] +
                                          lower[8 * x + i] + lower[right + i]);
    };
    const int pairs = width / 2;
    int x = 0;
    for (; x + block / 4 <= pairs; x += block / 4)
        for (int p = 0; p < block / 4; ++p)
            for (int i = 0; i < 4; ++i)
                out[4 * (x + p) + i] = mean(x + p, i, 8 * (x + p) + 4);
    for (; x < pairs; ++x)
        for (int i = 0; i < 4; ++i)
            out[4 * x + i] = mean(x, i, 8 * x + 4);
    if (width % 2 != 0)
        for (int i = 0; i < 4; ++i)
            out[4 * pairs + i] = mean(pairs, i, 8 * pairs);
}

// Weights of bilinear taps, in fraction bits.
constexpr int tapBits = 8;
constexpr int tapOne = 1 << tapBits;

// For `count` target pixels from `first` on: the two source pixels of 0…side − 1 that target
// pixel t = scale·s + move reads (the border repeated) and the second one's weight, three ints
// each.
void bilinearTaps(double scale, double move, int first, int count, int side,
                  std::vector<int>& taps) {
    taps.resize(static_cast<std::size_t>(count) * 3);
    for (int t = 0; t < count; ++t) {
        const double at = (first + t - move) / scale;
        const double low = std::floor(at);
        int weight = static_cast<int>(std::lround((at - low) * tapOne));
        long lower = static_cast<long>(std::clamp(low, -1.0, static_cast<double>(side)));
        if (weight == tapOne) {
            weight = 0;
            ++lower;
        }
        taps[3 * t] = static_cast<int>(std::clamp<long>(lower, 0, side - 1));
        taps[3 * t + 1] = static_cast<int>(std::clamp<long>(lower + 1, 0, side - 1));
        taps[3 * t + 2] = weight;
    }
}

}  // namespace

cv::Matx23d CompositionSteps::placementTransform(const Placement& p, cv::Size maskSize) {
    const double toOutputX = p.output.width / p.crop.width;
    const double toOutputY = p.output.height / p.crop.height;
    const double sw = p.source.width;
    const double sh = p.source.height;
    return centred(sw * p.region.width / maskSize.width * toOutputX,
                   sh * p.region.height / maskSize.height * toOutputY,
                   (sw * (p.region.x + p.offset.x) - p.crop.x) * toOutputX,
                   (sh * (p.region.y + p.offset.y) - p.crop.y) * toOutputY);
}

cv::Point2d CompositionSteps::predictionOffset(cv::Point2d velocity, double age) {
    return {std::clamp(velocity.x * age, -maximumOffset, maximumOffset),
            std::clamp(velocity.y * age, -maximumOffset, maximumOffset)};
}

double CompositionSteps::edgeRadius(double edgeInset, const Placement& p, int maskWidth) {
    const double radius = edgeInset * p.source.width * (p.output.width / p.crop.width) *
                          p.region.width / std::max(maskWidth, 1);
    return std::min(radius, maximumRadius);
}

namespace {

// The placed mask, each value through `ramp` as it is written.
template <typename Ramp>
cv::Mat placeThrough(const cv::Mat& mask, const CompositionSteps::Placement& placement,
                     const cv::Rect& area, CompositionSteps::Scratch& scratch, Ramp ramp) {
    cv::Mat placed = sized(scratch.placed, area.size(), CV_8UC1);
    if (area.empty())
        return placed;
    if (mask.empty() || mask.type() != CV_8UC1) {
        placed.setTo(cv::Scalar(0));
        return placed;
    }
    // The placement only scales and moves, so the bilinear sampling splits into a pass along
    // the mask's rows, only over the rows the area reads, and a pass down the columns.
    const cv::Matx23d t = CompositionSteps::placementTransform(placement, mask.size());
    auto& columns = scratch.columnTaps;
    auto& rows = scratch.rowTaps;
    bilinearTaps(t(0, 0), t(0, 2), area.x, area.width, mask.cols, columns);
    bilinearTaps(t(1, 1), t(1, 2), area.y, area.height, mask.rows, rows);
    const int firstRow = rows.front();
    const int lastRow = rows[rows.size() - 2];
    cv::Mat widened = sized(scratch.widened, {area.width, lastRow - firstRow + 1}, CV_16UC1);
    for (int y = firstRow; y <= lastRow; ++y) {
        const auto* from = mask.ptr<std::uint8_t>(y);
        auto* to = widened.ptr<std::uint16_t>(y - firstRow);
        for (int x = 0; x < area.width; ++x) {
            const int* tap = &columns[3 * static_cast<std::size_t>(x)];
            to[x] = static_cast<std::uint16_t>(from[tap[0]] * (tapOne - tap[2]) +
                                               from[tap[1]] * tap[2]);
        }
    }
    // (u·up + l·down + 2¹⁵) >> 16 in 16-bit lanes: the high and the low bytes of u and l are
    // weighed apart (neither sum passes 255·256, as up + down = 256), and the low sum's carry
    // is folded into the high one. The result is at most 255, so high + (low >> 8) + 128 stays
    // below 2¹⁶.
    static_assert(tapBits == 8);
    for (int y = 0; y < area.height; ++y) {
        const int* tap = &rows[3 * static_cast<std::size_t>(y)];
        const auto* __restrict upper = widened.ptr<std::uint16_t>(tap[0] - firstRow);
        const auto* __restrict lower = widened.ptr<std::uint16_t>(tap[1] - firstRow);
        auto* __restrict to = placed.ptr<std::uint8_t>(y);
        const auto down = static_cast<std::uint16_t>(tap[2]);
        const auto up = static_cast<std::uint16_t>(tapOne - down);
        const auto sample = [&](int x) {
            const std::uint16_t u = upper[x];
            const std::uint16_t l = lower[x];
            const auto high = static_cast<std::uint16_t>((u >> 8) * up + (l >> 8) * down);
            const auto low = static_cast<std::uint16_t>((u & 255) * up + (l & 255) * down);
            return ramp(static_cast<std::uint8_t>(
                static_cast<std::uint16_t>(high + (low >> 8) + 128) >> 8));
        };
        int x = 0;
        for (; x + block <= area.width; x += block)
            for (int i = 0; i < block; ++i)
                to[x + i] = sample(x + i);
        for (; x < area.width; ++x)
            to[x] = sample(x);
    }
    return placed;
}

}  // namespace

cv::Mat CompositionSteps::placeMask(const cv::Mat& mask, const Placement& placement,
                                    const cv::Rect& area, Scratch& scratch) {
    return placeThrough(mask, placement, area, scratch, [](std::uint8_t v) { return v; });
}

cv::Mat CompositionSteps::placeHardenedMask(const cv::Mat& mask, const Placement& placement,
                                            const cv::Rect& area, Scratch& scratch) {
    return placeThrough(mask, placement, area, scratch, hardened);
}

void CompositionSteps::harden(cv::Mat& mask) {
    for (int y = 0; y < mask.rows; ++y)
        rampRow(mask.ptr<std::uint8_t>(y), mask.ptr<std::uint8_t>(y), mask.cols, hardened);
}

cv::Rect CompositionSteps::reach(const cv::Mat& mask, const Placement& placement,
                                 const Edge& edge) {
    cv::Mat visible;
    cv::compare(mask, hardenedZeroBelow - 1, visible, cv::CMP_GT);
    const cv::Rect found = cv::boundingRect(visible);
    if (found.empty())
        return {};
    // Bilinear sampling reads one mask pixel to each side; the mask's border repeats outward.
    const cv::Matx23d t = placementTransform(placement, mask.size());
    constexpr double unbounded = 1e9;
    const auto span = [&](int first, int end, int side, double scale, double move) {
        const double low = first == 0 ? -unbounded : scale * (first - 1) + move;
        const double high = end == side ? unbounded : scale * end + move;
        return std::pair{low, high};
    };
    const auto [left, right] = span(found.x, found.br().x, mask.cols, t(0, 0), t(0, 2));
    const auto [top, bottom] = span(found.y, found.br().y, mask.rows, t(1, 1), t(1, 2));
    int grow = blurReach(edgeSoftening, CV_8U) + 1;
    // The spread colours are blurred at half size: twice the half-size reach, and a pixel more
    // on each side for the two resamplings.
    if (edge.color)
        grow += 2 * (blurReach(edgeSpread / 2, CV_32F) + 2);
    const cv::Rect frame({0, 0}, placement.output);
    const auto clampToFrame = [](double v) { return std::clamp(v, -1e6, 1e6); };
    const int x0 = static_cast<int>(std::floor(clampToFrame(left))) - grow;
    const int y0 = static_cast<int>(std::floor(clampToFrame(top))) - grow;
    const int x1 = static_cast<int>(std::ceil(clampToFrame(right))) + grow + 1;
    const int y1 = static_cast<int>(std::ceil(clampToFrame(bottom))) + grow + 1;
    return cv::Rect(cv::Point(std::max(x0, 0), std::max(y0, 0)),
                    cv::Point(std::min(x1, frame.width), std::min(y1, frame.height))) &
           frame;
}

cv::Mat CompositionSteps::erodeEdge(const cv::Mat& hardened, double radius, Scratch& scratch) {
    if (radius < minimumRadius)
        return hardened;
    cv::Mat eroded = sized(scratch.eroded, hardened.size(), CV_8UC1);
    cv::erode(hardened, eroded, ellipse(radius), {-1, -1}, 1, clamped);
    cv::GaussianBlur(eroded, eroded, {0, 0}, edgeSoftening, edgeSoftening, clamped);
    return eroded;
}

void CompositionSteps::blend(const cv::Mat& camera, const cv::Mat& base, const cv::Mat& edgeMask,
                             bool edgeColor, cv::Mat& out, Scratch& scratch,
                             bool halfSizeSpread) {
    const cv::Size size = camera.size();
    const int values = size.width * 4;
    // The camera over the base everywhere; with edge colour the rim is mended below.
    cv::Mat weights = sized(scratch.weights, size, CV_8UC4);
    const cv::Mat repeated[] = {edgeMask, edgeMask, edgeMask, edgeMask};
    cv::merge(repeated, 4, weights);
    for (int y = 0; y < size.height; ++y)
        mixRow(camera.ptr<std::uint8_t>(y), base.ptr<std::uint8_t>(y),
               weights.ptr<std::uint8_t>(y), out.ptr<std::uint8_t>(y), values);
    if (!edgeColor)
        return;

    cv::Mat sureMask = sized(scratch.sure, size, CV_8UC1);
    for (int y = 0; y < size.height; ++y)
        rampRow(edgeMask.ptr<std::uint8_t>(y), sureMask.ptr<std::uint8_t>(y), size.width, sure);
    cv::Mat core = sized(scratch.core, size, CV_8UC1);
    cv::erode(sureMask, core, ellipse(coreRim), {-1, -1}, 1, clamped);
    const cv::Mat repeatedCore[] = {core, core, core, core};
    cv::merge(repeatedCore, 4, weights);
    // Spread in floating point: the colours are divided by their alpha later, which is small at
    // the rim, and 8-bit steps would grow there into visible noise (floats also blur faster
    // than 16-bit values here).
    cv::Mat spread;
    if (halfSizeSpread) {
        // A wide blur of smooth colours: a quarter of the pixels do nearly as well. Each small
        // pixel is the mean of its 2 × 2 block (the last row and column repeated for odd sides).
        spread = sized(scratch.small, {(size.width + 1) / 2, (size.height + 1) / 2}, CV_32FC4);
        cv::Mat pair = sized(scratch.inside, {size.width, 2}, CV_16UC4);
        for (int y = 0; y < spread.rows; ++y) {
            for (int r = 0; r < 2; ++r) {
                const int from = std::min(2 * y + r, size.height - 1);
                weighRow(camera.ptr<std::uint8_t>(from), weights.ptr<std::uint8_t>(from),
                         pair.ptr<std::uint16_t>(r), values);
            }
            shrinkRow(pair.ptr<std::uint16_t>(0), pair.ptr<std::uint16_t>(1),
                      spread.ptr<float>(y), size.width);
        }
        cv::GaussianBlur(spread, spread, {0, 0}, edgeSpread / 2, edgeSpread / 2, clamped);
    } else {
        cv::Mat inside = sized(scratch.inside, size, CV_16UC4);
        for (int y = 0; y < size.height; ++y)
            weighRow(camera.ptr<std::uint8_t>(y), weights.ptr<std::uint8_t>(y),
                     inside.ptr<std::uint16_t>(y), values);
        spread = sized(scratch.spread, size, CV_32FC4);
        inside.convertTo(spread, CV_32F);
        cv::GaussianBlur(spread, spread, {0, 0}, edgeSpread, edgeSpread, clamped);
    }
    // The spread colours at a full-size pixel. From the half-size picture bilinearly, pixel
    // centre to pixel centre: an even pixel lies a quarter before its small pixel's centre, an
    // odd one a quarter after.
    const auto spreadAt = [&](int x, int y) {
        if (!halfSizeSpread)
            return spread.at<cv::Vec4f>(y, x);
        const auto taps = [](int at, int side) {
            const int near = at / 2;
            const int far = std::clamp(at % 2 == 0 ? near - 1 : near + 1, 0, side - 1);
            return std::pair{near, far};
        };
        const auto [nearX, farX] = taps(x, spread.cols);
        const auto [nearY, farY] = taps(y, spread.rows);
        const auto* nearRow = spread.ptr<cv::Vec4f>(nearY);
        const auto* farRow = spread.ptr<cv::Vec4f>(farY);
        return (nearRow[nearX] * 9 + nearRow[farX] * 3 + farRow[nearX] * 3 + farRow[farX]) *
               (1.0f / 16);
    };
    // Only the rim, where the mask shows and the core is not sure, takes the spread colours.
    for (int y = 0; y < size.height; ++y) {
        const auto* c = camera.ptr<cv::Vec4b>(y);
        const auto* b = base.ptr<cv::Vec4b>(y);
        const auto* m = edgeMask.ptr<std::uint8_t>(y);
        const auto* k = core.ptr<std::uint8_t>(y);
        auto* o = out.ptr<cv::Vec4b>(y);
        for (int x = 0; x < size.width; ++x) {
            if (m[x] == 0 || k[x] == 255)
                continue;
            // The spread colours, un-premultiplied and made opaque.
            const cv::Vec4f v = spreadAt(x, y);
            const float alpha = v[3];
            cv::Vec4b opaque(0, 0, 0, 255);
            if (alpha > 0)
                for (int i = 0; i < 3; ++i)
                    opaque[i] = cv::saturate_cast<std::uint8_t>(v[i] * 255 / alpha);
            for (int i = 0; i < 4; ++i)
                o[x][i] = mix(mix(c[x][i], opaque[i], k[x]), b[x][i], m[x]);
        }
    }
}

void CompositionSteps::compose(const cv::Mat& camera, const cv::Mat& base, const cv::Mat& mask,
                               const Placement& placement, const Edge& edge, cv::Mat& out,
                               Scratch& scratch, const Work& work) {
    const cv::Rect frame({0, 0}, placement.output);
    cv::Rect area = frame;
    if (!work.wholeFrame) {
        // On even pixels, so the half-size spread samples the same grid as over the whole frame.
        const cv::Rect reached = reach(mask, placement, edge);
        if (!reached.empty()) {
            const cv::Point start(reached.x & ~1, reached.y & ~1);
            const cv::Point end(reached.br().x + (reached.br().x & 1),
                                reached.br().y + (reached.br().y & 1));
            area = cv::Rect(start, end) & frame;
        } else {
            area = {};
        }
    }
    out.create(placement.output, CV_8UC4);
    if (area.empty()) {
        base.copyTo(out);
        return;
    }
    // Outside the area the result is the base: the bands above, below, left and right of it.
    const cv::Rect bands[] = {
        {0, 0, frame.width, area.y},
        {0, area.br().y, frame.width, frame.height - area.br().y},
        {0, area.y, area.x, area.height},
        {area.br().x, area.y, frame.width - area.br().x, area.height},
    };
    for (const cv::Rect& band : bands)
        if (!band.empty())
            base(band).copyTo(out(band));
    const cv::Mat placed = placeHardenedMask(mask, placement, area, scratch);
    const cv::Mat edgeMask = erodeEdge(placed, edge.radius, scratch);
    cv::Mat target = out(area);
    blend(camera(area), base(area), edgeMask, edge.color, target, scratch, !work.fullSizeSpread);
}

void CompositionSteps::over(const cv::Mat& top, cv::Mat& target, cv::Point at) {
    const cv::Rect placed = cv::Rect(at, top.size()) & cv::Rect({0, 0}, target.size());
    for (int y = placed.y; y < placed.br().y; ++y) {
        const auto* t = top.ptr<cv::Vec4b>(y - at.y);
        auto* o = target.ptr<cv::Vec4b>(y);
        for (int x = placed.x; x < placed.br().x; ++x) {
            const cv::Vec4b& s = t[x - at.x];
            const int rest = 255 - s[3];
            for (int i = 0; i < 4; ++i)
                o[x][i] = static_cast<std::uint8_t>(
                    std::min(255, s[i] + (o[x][i] * rest + 127) / 255));
        }
    }
}

void CompositionSteps::videoBase(const cv::Mat& frame, VideoBackdropPlayer::Orientation orientation,
                                 double blur, cv::Mat& out) {
    // Never turned in place: the frame belongs to the player.
    cv::Mat upright;
    switch (orientation) {
    case VideoBackdropPlayer::Orientation::up: upright = frame; break;
    case VideoBackdropPlayer::Orientation::right:
        cv::rotate(frame, upright, cv::ROTATE_90_CLOCKWISE);
        break;
    case VideoBackdropPlayer::Orientation::down: cv::rotate(frame, upright, cv::ROTATE_180); break;
    case VideoBackdropPlayer::Orientation::left:
        cv::rotate(frame, upright, cv::ROTATE_90_COUNTERCLOCKWISE);
        break;
    }
    const bool blurred = blur > sharpVideoUpTo;
    const int factor = blurred ? videoScaleDown : 1;
    const double width = static_cast<double>(out.cols) / factor;
    const double height = static_cast<double>(out.rows) / factor;
    const double scale = std::max(width / upright.cols, height / upright.rows);
    const cv::Matx23d cover = centred(scale, scale, (width - upright.cols * scale) / 2,
                                      (height - upright.rows * scale) / 2);
    if (!blurred) {
        warp(upright, cover, out);
        return;
    }
    cv::Mat small(static_cast<int>(std::ceil(height)), static_cast<int>(std::ceil(width)),
                  CV_8UC4);
    warp(upright, cover, small);
    const double sigma = blur * out.rows / 30 * 0.25;
    cv::GaussianBlur(small, small, {0, 0}, sigma, sigma, cv::BORDER_REPLICATE);
    warp(small, centred(factor, factor, 0, 0), out);
}

std::optional<cv::Mat> CompositionSteps::badge(int outputHeight) {
    const int ph = static_cast<int>(std::lround(outputHeight * 0.045));
    if (ph < 1)
        return std::nullopt;
    QImage plate(2 * ph, ph, QImage::Format_ARGB32_Premultiplied);
    if (plate.isNull())
        return std::nullopt;
    // At 72 dpi a point is a pixel, as the fonts are sized.
    constexpr double dpi = 72;
    plate.setDotsPerMeterX(static_cast<int>(std::lround(dpi / 0.0254)));
    plate.setDotsPerMeterY(static_cast<int>(std::lround(dpi / 0.0254)));
    plate.fill(Qt::transparent);
    const double u = ph / 80.0;
    {
        QPainter painter(&plate);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.85));
        painter.drawRoundedRect(QRectF(2 * u, 2 * u, 2 * ph - 4 * u, ph - 4 * u), 16 * u, 16 * u);
        if (const auto font = RenderFonts::font(RenderFonts::Weight::bold, 46 * u, dpi)) {
            const QString text = QStringLiteral("KI");
            // Centred by the letters' own outline, not by the font's line box.
            const QRectF bounds = QFontMetricsF(*font, &plate).tightBoundingRect(text);
            painter.setFont(*font);
            painter.setPen(Qt::white);
            painter.drawText(QPointF((2 * ph - bounds.width()) / 2 - bounds.left(),
                                     (ph - bounds.height()) / 2 - bounds.top()),
                             text);
        }
    }
    cv::Mat pixels(plate.height(), plate.width(), CV_8UC4, plate.bits(),
                   static_cast<std::size_t>(plate.bytesPerLine()));
    return pixels.clone();
}

cv::Point CompositionSteps::badgeOrigin(int outputWidth, int outputHeight) {
    const int ph = static_cast<int>(std::lround(outputHeight * 0.045));
    const int m = static_cast<int>(std::lround(outputHeight * 0.02));
    return {outputWidth - m - 2 * ph, outputHeight - m - ph};
}

}  // namespace tessora
