#include "NorvKamera/camera/ImageFilters.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "CameraFraming/ParallelRows.h"
#include "NorvKamera/camera/FilterKernels.h"

namespace tessora {

namespace {

// BT.709 luma weights, which are also sRGB's.
constexpr double lumaR = 0.2126;
constexpr double lumaG = 0.7152;
constexpr double lumaB = 0.0722;

// One tint unit moves the white 1/3000 of a CIE 1960 uv unit off the locus, so ±100 spans
// about as much as a few thousand kelvin do near daylight.
constexpr double uvPerTint = 1.0 / 3000;
// Where the locus approximation below holds.
constexpr double lowestKelvin = 1000;
constexpr double highestKelvin = 15000;

constexpr double sharpenSigma = 1.5;

using cv::v_float32x4;
// Pixels a vector step covers: 16 bytes of each channel.
constexpr int blockPixels = 16;

// NaN reads as 0, so a broken parameter can never reach a pixel.
double clamp01(double value) { return value > 0 ? std::min(value, 1.0) : 0.0; }

// Krystek's (1985) rational approximation of the Planckian locus in CIE 1960 uv, 1000…15000 K.
cv::Vec2d planckianUv(double kelvin) {
    const double t = kelvin;
    const double u = (0.860117757 + 1.54118254e-4 * t + 1.28641212e-7 * t * t) /
                     (1 + 8.42420235e-4 * t + 7.08145163e-7 * t * t);
    const double v = (0.317398726 + 4.22806245e-5 * t + 4.20481691e-8 * t * t) /
                     (1 - 2.89741816e-5 * t + 1.61456053e-7 * t * t);
    return {u, v};
}

// The linear sRGB colour (R, G, B) of a chromaticity at luminance 1.
cv::Vec3d linearRgbOfUv(cv::Vec2d uv) {
    const double d = 2 * uv[0] - 8 * uv[1] + 4;
    const double x = 3 * uv[0] / d;
    const double y = 2 * uv[1] / d;
    const double X = x / y;
    const double Z = (1 - x - y) / y;
    // XYZ to linear sRGB, IEC 61966-2-1.
    return {3.2406 * X - 1.5372 - 0.4986 * Z, -0.9689 * X + 1.8758 + 0.0415 * Z,
            0.0557 * X - 0.2040 + 1.0570 * Z};
}

// The white of a temperature, moved across the locus by tint; positive goes below it in uv,
// towards magenta.
cv::Vec3d whiteOf(double kelvin, double tint) {
    const double t = std::clamp(kelvin, lowestKelvin, highestKelvin);
    const cv::Vec2d uv = planckianUv(t);
    const cv::Vec2d tangent = planckianUv(t + 1) - planckianUv(t - 1);
    // The locus runs towards lower u and v as the temperature rises, so (−dv, du) points down.
    const cv::Vec2d magenta = cv::Vec2d(-tangent[1], tangent[0]) / cv::norm(tangent);
    return linearRgbOfUv(uv + magenta * (tint * uvPerTint));
}

// A float view of size into store, which grows only, so steady use allocates once. Its rows
// have room for whole blocks of pixels past the view's width, which mapPixels may touch.
cv::Mat floatScratch(cv::Mat& store, cv::Size size) {
    const int padded = (size.width + blockPixels - 1) / blockPixels * blockPixels;
    if (store.cols < padded || store.rows < size.height)
        store.create(std::max(store.rows, size.height), std::max(store.cols, padded), CV_32F);
    return store(cv::Rect(cv::Point(0, 0), size));
}

// Rows are independent; they share OpenCV's threads as its own filters do (one thread when
// cv::setNumThreads(1)).
template <class Row>
void forEachRow(const cv::Mat& image, Row&& row) {
    parallelRows(image.rows, [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            row(y);
    });
}

void widen(const cv::v_uint8x16& bytes, v_float32x4 out[4]) {
    cv::v_uint16x8 low, high;
    cv::v_expand(bytes, low, high);
    cv::v_uint32x4 quarter[4];
    cv::v_expand(low, quarter[0], quarter[1]);
    cv::v_expand(high, quarter[2], quarter[3]);
    for (int i = 0; i < 4; ++i)
        out[i] = cv::v_cvt_f32(cv::v_reinterpret_as_s32(quarter[i]));
}

// Rounds and clamps to 0…255; NaN becomes 0.
cv::v_uint8x16 narrow(const v_float32x4 in[4]) {
    return cv::v_pack_u(cv::v_pack(cv::v_round(in[0]), cv::v_round(in[1])),
                        cv::v_pack(cv::v_round(in[2]), cv::v_round(in[3])));
}

// Runs kernel(b, g, r, y, x) over the count pixels of row y, four at a time as floats on 0…255
// (x is the first of the four), and with Store stores the results rounded and clamped; alpha
// stays. A row's last pixels go through a block of their own, so a kernel may touch side data up
// to the next block.
template <bool Store, class Kernel>
void forRowPixels(std::uint8_t* row, int count, int y, Kernel&& kernel) {
    const auto block = [&](std::uint8_t* pixels, int x) {
        cv::v_uint8x16 b8, g8, r8, a8;
        cv::v_load_deinterleave(pixels, b8, g8, r8, a8);
        v_float32x4 b[4], g[4], r[4];
        widen(b8, b);
        widen(g8, g);
        widen(r8, r);
        for (int i = 0; i < 4; ++i)
            kernel(b[i], g[i], r[i], y, x + 4 * i);
        if constexpr (Store)
            cv::v_store_interleave(pixels, narrow(b), narrow(g), narrow(r), a8);
    };
    int x = 0;
    for (; x + blockPixels <= count; x += blockPixels)
        block(row + 4 * x, x);
    if (x < count) {
        std::uint8_t rest[4 * blockPixels] = {};
        const auto bytes = static_cast<std::size_t>(4 * (count - x));
        std::memcpy(rest, row + 4 * x, bytes);
        block(rest, x);
        if constexpr (Store)
            std::memcpy(row + 4 * x, rest, bytes);
    }
}

template <class Kernel>
void mapPixels(cv::Mat& bgra, Kernel&& kernel) {
    forEachRow(bgra, [&](int y) {
        forRowPixels<true>(bgra.ptr<std::uint8_t>(y), bgra.cols, y, kernel);
    });
}

// c' = Y + s·(c − Y), then (c' − 0.5)·k + 0.5, as one matrix on 0…255 values.
auto saturationContrastKernel(double saturation, double contrast) {
    const double s = saturation;
    const double k = contrast;
    // Rows and columns in pixel order B G R, on 0…255 values, so the middle is 127.5.
    const double weight[3] = {lumaB, lumaG, lumaR};
    std::array<v_float32x4, 9> w;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col)
            w[3 * row + col] = cv::v_setall_f32(
                static_cast<float>(k * ((row == col ? s : 0) + (1 - s) * weight[col])));
    }
    const v_float32x4 offset = cv::v_setall_f32(static_cast<float>(127.5 * (1 - k)));
    return [w, offset](v_float32x4& b, v_float32x4& g, v_float32x4& r, int, int) {
        const v_float32x4 nb = w[0] * b + w[1] * g + w[2] * r + offset;
        const v_float32x4 ng = w[3] * b + w[4] * g + w[5] * r + offset;
        const v_float32x4 nr = w[6] * b + w[7] * g + w[8] * r + offset;
        b = nb;
        g = ng;
        r = nr;
    };
}

// Y'/Y = 1 + s·k·(1−Y)² − (1−h)·k·Y(1−Y); black stays black whatever the factor.
auto highlightsShadowsKernel(double shadow, double highlight) {
    const float k = 27.0f / 16;
    const v_float32x4 lift = cv::v_setall_f32(static_cast<float>(shadow) * k);
    const v_float32x4 pull = cv::v_setall_f32((1 - static_cast<float>(highlight)) * k);
    const v_float32x4 wb = cv::v_setall_f32(lumaB / 255), wg = cv::v_setall_f32(lumaG / 255),
                      wr = cv::v_setall_f32(lumaR / 255);
    return [=](v_float32x4& b, v_float32x4& g, v_float32x4& r, int, int) {
        const v_float32x4 one = cv::v_setall_f32(1);
        const v_float32x4 luma = wb * b + wg * g + wr * r;
        const v_float32x4 rest = one - luma;
        const v_float32x4 scale = one + lift * rest * rest - pull * luma * rest;
        b *= scale;
        g *= scale;
        r *= scale;
    };
}

}  // namespace

double linearFromSrgb(double encoded) {
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

double srgbFromLinear(double linear) {
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

cv::Vec3d whiteBalanceGains(double kelvin, double tint) {
    if (!std::isfinite(kelvin) || !std::isfinite(tint))
        return {1, 1, 1};
    const cv::Vec3d from = whiteOf(neutralKelvin, 0);
    const cv::Vec3d to = whiteOf(kelvin, tint);
    const cv::Vec3d gains(to[0] / from[0], to[1] / from[1], to[2] / from[2]);
    const double luma = lumaR * gains[0] + lumaG * gains[1] + lumaB * gains[2];
    return gains / luma;
}

ChannelCurve::ChannelCurve(double ev, cv::Vec3d gains) {
    const double factor = std::isfinite(ev) ? std::exp2(ev) : 1;
    for (int c = 0; c < 3; ++c) {
        if (!std::isfinite(gains[c]))
            gains = {1, 1, 1};
    }
    // Pixels are B, G, R; the gains R, G, B.
    const double channelGain[3] = {gains[2], gains[1], gains[0]};
    // Every frame makes a curve for the light: the linear values of the bytes are made once.
    static const std::array<double, 256> linear = [] {
        std::array<double, 256> values;
        for (int i = 0; i < 256; ++i)
            values[i] = linearFromSrgb(i / 255.0);
        return values;
    }();
    std::array<std::array<std::uint8_t, 256>, 3> table;
    for (int i = 0; i < 256; ++i) {
        const double exposed = clamp01(linear[i] * factor);
        for (int c = 0; c < 3; ++c) {
            table[c][i] = cv::saturate_cast<std::uint8_t>(
                srgbFromLinear(clamp01(exposed * channelGain[c])) * 255);
        }
    }
    m_tables = table;
    for (int c = 0; c < 3; ++c)
        std::copy(table[c].begin(), table[c].end(), m_wide[c].begin());
    // The word table serves the plain walk; the wider kernels look up bytes.
    if (filterKernels() != FilterKernels::plain)
        return;
    m_blueGreen.resize(256 * 256);
    for (int green = 0; green < 256; ++green) {
        const auto high = static_cast<std::uint16_t>(table[1][green] << 8);
        std::uint16_t* out = m_blueGreen.data() + 256 * green;
        for (int blue = 0; blue < 256; ++blue)
            out[blue] = static_cast<std::uint16_t>(high | table[0][blue]);
    }
}

void ChannelCurve::apply(cv::Mat& bgra) const {
    forEachRow(bgra, [&](int y) { apply(bgra.ptr<std::uint8_t>(y), bgra.cols); });
}

void ChannelCurve::apply(std::uint8_t* pixels, int count) const {
    // B and G in one look-up: a third fewer than byte by byte, which cv::LUT's four channels
    // cost three times over.
    static_assert(std::endian::native == std::endian::little, "B is the word's low byte");
    if (m_blueGreen.empty()) {
        for (int x = 0; x < count; ++x, pixels += 4) {
            for (int c = 0; c < 3; ++c)
                pixels[c] = m_tables[c][pixels[c]];
        }
        return;
    }
    const std::uint16_t* blueGreen = m_blueGreen.data();
    for (int x = 0; x < count; ++x, pixels += 4) {
        std::uint16_t bg;
        std::memcpy(&bg, pixels, 2);
        bg = blueGreen[bg];
        std::memcpy(pixels, &bg, 2);
        pixels[2] = m_tables[2][pixels[2]];
    }
}

void adjustSaturationContrast(cv::Mat& bgra, double saturation, double contrast) {
    if (!std::isfinite(saturation) || !std::isfinite(contrast))
        return;
    mapPixels(bgra, saturationContrastKernel(saturation, contrast));
}

void adjustHighlightsShadows(cv::Mat& bgra, double shadow, double highlight) {
    if (!std::isfinite(shadow) || !std::isfinite(highlight))
        return;
    mapPixels(bgra, highlightsShadowsKernel(shadow, highlight));
}

void adjustLight(cv::Mat& bgra, const ChannelCurve& curve, double shadow, double highlight) {
    // Row by row, so the second step finds the first one's bytes still in the cache.
    forEachRow(bgra, [&](int y) {
        adjustLightRow(bgra.ptr<std::uint8_t>(y), bgra.cols, y, curve, shadow, highlight);
    });
}

void adjustLightRow(std::uint8_t* row, int count, int y, const ChannelCurve& curve, double shadow,
                    double highlight) {
    curve.apply(row, count);
    if (std::isfinite(shadow) && std::isfinite(highlight))
        forRowPixels<true>(row, count, y, highlightsShadowsKernel(shadow, highlight));
}

namespace {

// The luma plane sharpening measures, for bgra's size, kept per thread.
cv::Mat sharpenScratch(cv::Size size) {
    thread_local cv::Mat lumaStore;
    return floatScratch(lumaStore, size);
}

auto lumaKernel(const cv::Mat& luma) {
    const v_float32x4 wb = cv::v_setall_f32(lumaB), wg = cv::v_setall_f32(lumaG),
                      wr = cv::v_setall_f32(lumaR);
    float* const plane = luma.empty() ? nullptr : const_cast<float*>(luma.ptr<float>());
    const std::size_t step = luma.step1();
    return [=](v_float32x4& b, v_float32x4& g, v_float32x4& r, int y, int x) {
        cv::v_store(plane + static_cast<std::size_t>(y) * step + x, wb * b + wg * g + wr * r);
    };
}

constexpr int sharpenTaps = 2 * sharpenRadius + 1;

// One row of Gauss(luma) into blurred (room for whole blocks past the width), repeating the
// edge rows and columns. Separable: down the columns first into column, then along it.
void blurRow(const cv::Mat& luma, int y, const std::array<float, sharpenTaps>& taps,
             std::vector<float>& column, float* blurred) {
    const int width = luma.cols;
    const int padded = (width + blockPixels - 1) / blockPixels * blockPixels;
    const float* rows[sharpenTaps];
    for (int j = 0; j < sharpenTaps; ++j)
        rows[j] = luma.ptr<float>(std::clamp(y + j - sharpenRadius, 0, luma.rows - 1));
    // The edge value repeated sharpenRadius times on either side, past it whole blocks' room.
    column.resize(static_cast<std::size_t>(padded + 2 * sharpenRadius + blockPixels));
    float* centre = column.data() + sharpenRadius;
    // The luma rows are padded to whole blocks, so the last vector reads stay inside them.
    // The kernel is symmetric: one product for each pair of rows alike far from the centre.
    v_float32x4 weight[sharpenRadius + 1];
    for (int j = 0; j <= sharpenRadius; ++j)
        weight[j] = cv::v_setall_f32(taps[sharpenRadius + j]);
    for (int x = 0; x < padded; x += 4) {
        v_float32x4 sum = weight[0] * cv::v_load(rows[sharpenRadius] + x);
        for (int j = 1; j <= sharpenRadius; ++j)
            sum += weight[j] * (cv::v_load(rows[sharpenRadius - j] + x) +
                                cv::v_load(rows[sharpenRadius + j] + x));
        cv::v_store(centre + x, sum);
    }
    for (int i = 1; i <= sharpenRadius; ++i) {
        centre[-i] = centre[0];
        centre[width - 1 + i] = centre[width - 1];
    }
    for (int x = 0; x < width; x += 4) {
        const float* at = centre + x;
        v_float32x4 sum = weight[0] * cv::v_load(at);
        for (int j = 1; j <= sharpenRadius; ++j)
            sum += weight[j] * (cv::v_load(at - j) + cv::v_load(at + j));
        cv::v_store(blurred + x, sum);
    }
}

// The rest of sharpening once luma holds the luma of bgra, then on each finished row.
void sharpenFromLuma(cv::Mat& bgra, const cv::Mat& luma, double sharpness, const RowStep& then) {
    std::array<float, sharpenTaps> taps;
    const cv::Mat kernel = cv::getGaussianKernel(sharpenTaps, sharpenSigma, CV_32F);
    for (int j = 0; j < sharpenTaps; ++j)
        taps[j] = kernel.at<float>(j);
    const v_float32x4 amount = cv::v_setall_f32(static_cast<float>(sharpness));
    parallelRows(bgra.rows, [&](const cv::Range& range) {
        // Two rows of scratch per thread, grown only.
        thread_local std::vector<float> column;
        thread_local std::vector<float> blurred;
        blurred.resize(static_cast<std::size_t>(bgra.cols + blockPixels));
        for (int y = range.start; y < range.end; ++y) {
            blurRow(luma, y, taps, column, blurred.data());
            const float* measured = luma.ptr<float>(y);
            forRowPixels<true>(bgra.ptr<std::uint8_t>(y), bgra.cols, y,
                               [&](v_float32x4& b, v_float32x4& g, v_float32x4& r, int, int x) {
                                   const v_float32x4 lift =
                                       amount * (cv::v_load(measured + x) -
                                                 cv::v_load(blurred.data() + x));
                                   b += lift;
                                   g += lift;
                                   r += lift;
                               });
            if (then)
                then(y, bgra.ptr<std::uint8_t>(y), bgra.cols);
        }
    });
}

}  // namespace

void sharpenLuminance(cv::Mat& bgra, double sharpness) {
    if (!std::isfinite(sharpness) || sharpness == 0)
        return;
    adjustPicture(bgra, nullptr, 1, 1, sharpness);
}

namespace {

// adjustPicture in the 128-bit steps above.
void adjustPicturePlain(cv::Mat& bgra, const ChannelCurve* curve, double saturation,
                        double contrast, double sharpness, const RowStep& then) {
    const bool grades = std::isfinite(saturation) && std::isfinite(contrast) &&
                        (saturation != 1 || contrast != 1);
    const bool sharpens = std::isfinite(sharpness) && sharpness != 0;
    const cv::Mat luma = sharpens ? sharpenScratch(bgra.size()) : cv::Mat();
    const auto grade = saturationContrastKernel(saturation, contrast);
    const auto measure = lumaKernel(luma);
    // Grading and measuring in one walk: the luma of the graded pixels as they are stored,
    // rounded and clamped.
    const auto gradeAndMeasure = [&](v_float32x4& b, v_float32x4& g, v_float32x4& r, int y,
                                     int x) {
        grade(b, g, r, y, x);
        const v_float32x4 low = cv::v_setzero_f32(), high = cv::v_setall_f32(255);
        b = cv::v_min(cv::v_max(cv::v_cvt_f32(cv::v_round(b)), low), high);
        g = cv::v_min(cv::v_max(cv::v_cvt_f32(cv::v_round(g)), low), high);
        r = cv::v_min(cv::v_max(cv::v_cvt_f32(cv::v_round(r)), low), high);
        measure(b, g, r, y, x);
    };
    // Row by row, so each step finds the one before's bytes still in the cache.
    forEachRow(bgra, [&](int y) {
        std::uint8_t* row = bgra.ptr<std::uint8_t>(y);
        if (curve)
            curve->apply(row, bgra.cols);
        if (grades && sharpens)
            forRowPixels<true>(row, bgra.cols, y, gradeAndMeasure);
        else if (grades)
            forRowPixels<true>(row, bgra.cols, y, grade);
        else if (sharpens)
            forRowPixels<false>(row, bgra.cols, y, measure);
        if (!sharpens && then)
            then(y, row, bgra.cols);
    });
    if (sharpens)
        sharpenFromLuma(bgra, luma, sharpness, then);
}

}  // namespace

namespace {

bool radialUsable(int count, cv::Point2d centre, double inner, double outer) {
    return count > 0 && std::isfinite(centre.x) && std::isfinite(centre.y) &&
           std::isfinite(outer) && outer > inner && inner >= 0;
}

bool radialUsable(const cv::Mat& bgra, cv::Point2d centre, double inner, double outer) {
    return !bgra.empty() && radialUsable(bgra.cols, centre, inner, outer);
}

// blendRadial on row y (count pixels) with the top picture's pixels from…to made by
// litRow(y, from, to), which returns where pixel from lies; litRow is not called for a row that
// the mask misses.
// Where the radial mask meets row y of count pixels: the ring from…to around the core, where
// the mask is 1; none when it misses the row.
struct RadialSpans {
    int ringFrom, ringTo, coreFrom, coreTo;
    double dy2;
};

std::optional<RadialSpans> radialSpans(int count, int y, cv::Point2d centre, double inner,
                                       double outer) {
    const double dy = y + 0.5 - centre.y;
    const double dy2 = dy * dy;
    if (dy2 >= outer * outer)
        return std::nullopt;
    // The columns whose pixel centres lie within a radius.
    const auto columns = [&](double r) {
        const double half = std::sqrt(r * r - dy2);
        return std::pair(std::max(0, static_cast<int>(std::ceil(centre.x - half - 0.5))),
                         std::min(count,
                                  static_cast<int>(std::floor(centre.x + half - 0.5)) + 1));
    };
    const auto [ringFrom, ringTo] = columns(outer);
    auto [coreFrom, coreTo] = dy2 < inner * inner ? columns(inner) : std::pair(0, 0);
    coreFrom = std::clamp(coreFrom, ringFrom, ringTo);
    coreTo = std::clamp(coreTo, coreFrom, ringTo);
    if (ringFrom >= ringTo)
        return std::nullopt;
    return RadialSpans{ringFrom, ringTo, coreFrom, coreTo, dy2};
}

template <class LitRow>
void blendRadialRow(std::uint8_t* row, int count, int y, cv::Point2d centre, double inner,
                    double outer, LitRow&& litRow) {
    const float cx = static_cast<float>(centre.x);
    const float radius = static_cast<float>(outer);
    const float perPixel = static_cast<float>(1 / (outer - inner));
    const v_float32x4 ramp(0.5f, 1.5f, 2.5f, 3.5f);
    const v_float32x4 zero = cv::v_setzero_f32(), one = cv::v_setall_f32(1);
    const auto weight = [&](float dx, float dy2) {
        return std::clamp((radius - std::sqrt(dx * dx + dy2)) * perPixel, 0.0f, 1.0f);
    };
    const auto spans = radialSpans(count, y, centre, inner, outer);
    if (!spans)
        return;
    const auto [ringFrom, ringTo, coreFrom, coreTo, dy2] = *spans;
    const int litFrom = ringFrom;
    const std::uint8_t* lit = litRow(y, ringFrom, ringTo);
    const float fdy2 = static_cast<float>(dy2);
    const v_float32x4 vdy2 = cv::v_setall_f32(fdy2), vradius = cv::v_setall_f32(radius),
                      vper = cv::v_setall_f32(perPixel);
    const auto blend = [&](int from, int to) {
        int x = from;
        for (; x + blockPixels <= to; x += blockPixels) {
            v_float32x4 w[4];
            for (int i = 0; i < 4; ++i) {
                const v_float32x4 dx = cv::v_setall_f32(x + 4 * i - cx) + ramp;
                w[i] = cv::v_min(
                    cv::v_max((vradius - cv::v_sqrt(dx * dx + vdy2)) * vper, zero), one);
            }
            cv::v_uint8x16 b8, g8, r8, a8, lb8, lg8, lr8, la8;
            cv::v_load_deinterleave(row + 4 * x, b8, g8, r8, a8);
            cv::v_load_deinterleave(lit + 4 * (x - litFrom), lb8, lg8, lr8, la8);
            const auto mix = [&](const cv::v_uint8x16& under8, const cv::v_uint8x16& top8) {
                v_float32x4 under[4], top[4];
                widen(under8, under);
                widen(top8, top);
                for (int i = 0; i < 4; ++i)
                    under[i] = under[i] + w[i] * (top[i] - under[i]);
                return narrow(under);
            };
            cv::v_store_interleave(row + 4 * x, mix(b8, lb8), mix(g8, lg8), mix(r8, lr8), a8);
        }
        for (; x < to; ++x) {
            const float w = weight(x + 0.5f - cx, fdy2);
            for (int c = 0; c < 3; ++c) {
                const float under = row[4 * x + c];
                row[4 * x + c] = cv::saturate_cast<std::uint8_t>(
                    under + w * (lit[4 * (x - litFrom) + c] - under));
            }
        }
    };
    blend(ringFrom, coreFrom);
    for (int x = coreFrom; x < coreTo; ++x)
        std::memcpy(row + 4 * x, lit + 4 * (x - litFrom), 3);
    blend(coreTo, ringTo);
}

template <class LitRow>
void blendRadialWith(cv::Mat& bgra, cv::Point2d centre, double inner, double outer,
                     LitRow&& litRow) {
    forEachRow(bgra, [&](int y) {
        blendRadialRow(bgra.ptr<std::uint8_t>(y), bgra.cols, y, centre, inner, outer, litRow);
    });
}

}  // namespace

void blendRadial(cv::Mat& bgra, const cv::Mat& over, cv::Point2d centre, double inner,
                 double outer) {
    if (!radialUsable(bgra, centre, inner, outer) || over.size() != bgra.size() ||
        over.type() != CV_8UC4)
        return;
    blendRadialWith(bgra, centre, inner, outer,
                    [&](int y, int from, int) { return over.ptr<std::uint8_t>(y) + 4 * from; });
}

void lightRadial(cv::Mat& bgra, const ChannelCurve& curve, double shadow, double highlight,
                 cv::Point2d centre, double inner, double outer) {
    if (!radialUsable(bgra, centre, inner, outer))
        return;
    forEachRow(bgra, [&](int y) {
        lightRadialRow(bgra.ptr<std::uint8_t>(y), bgra.cols, y, curve, shadow, highlight, centre,
                       inner, outer);
    });
}

void lightRadialRow(std::uint8_t* row, int count, int y, const ChannelCurve& curve, double shadow,
                    double highlight, cv::Point2d centre, double inner, double outer,
                    double baseHighlight) {
    const bool pulls = std::isfinite(baseHighlight) && baseHighlight != 1;
    bool pulled = false;
    const auto pull = [&] {
        if (pulls && !pulled)
            forRowPixels<true>(row, count, y, highlightsShadowsKernel(0, baseHighlight));
        pulled = true;
    };
    if (!radialUsable(count, centre, inner, outer)) {
        pull();
        return;
    }
    // Each pixel's light depends on that pixel alone, so only the pixels within reach are lit,
    // in a row of scratch per thread, grown only.
    thread_local std::vector<std::uint8_t> scratch;
    blendRadialRow(row, count, y, centre, inner, outer, [&](int, int from, int to) {
        const int lit = to - from;
        scratch.resize(static_cast<std::size_t>(4 * lit));
        std::memcpy(scratch.data(), row + 4 * from, scratch.size());
        adjustLightRow(scratch.data(), lit, y, curve, shadow, highlight);
        pull();
        return scratch.data();
    });
    pull();
}

}  // namespace tessora

namespace tessora {

void LightRows::operator()(int y, std::uint8_t* row, int count) const {
    if (radial)
        lightRadialRow(row, count, y, curve, shadow, highlight, centre, inner, outer,
                       baseHighlight);
    else
        adjustLightRow(row, count, y, curve, shadow, highlight);
}

namespace {

namespace fk = filterkernels;

FilterKernels bestKernels() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512vbmi"))
        return FilterKernels::avx512;
    if (__builtin_cpu_supports("avx2"))
        return FilterKernels::avx2;
    return FilterKernels::plain;
}

// Function statics, so that a choice made while other files start up holds.
FilterKernels bestAvailable() {
    static const FilterKernels best = bestKernels();
    return best;
}

FilterKernels& chosen() {
    static FilterKernels kernels = bestAvailable();
    return kernels;
}

const fk::Kernels* kernelsOf(FilterKernels kernels) {
    switch (kernels) {
    case FilterKernels::avx512: return &fk::avx512Kernels();
    case FilterKernels::avx2: return &fk::avx2Kernels();
    case FilterKernels::plain: break;
    }
    return nullptr;
}

// Rows at least in each band that a thread sharpens on its own.
constexpr int bandRows = 32;
// Floats a row of scratch holds: whole vectors past the width, and room to read past them.
int scratchStride(int width) { return (width + 15) / 16 * 16 + 32; }

// One walk over the pixels: first steps, sharpening, light, each row finished in turn while
// the rows its Gaussian reaches are still in the cache.
class OnePass {
public:
    OnePass(const fk::Kernels& kernels, cv::Mat& bgra, const ChannelCurve* curve,
            double saturation, double contrast, double sharpness, const RowStep& then)
        : m_kernels(kernels), m_bgra(bgra), m_then(then) {
        fk::Pass& p = m_pass;
        p = {};
        for (int c = 0; c < 3; ++c) {
            p.curve[c] = curve ? curve->table(c) : nullptr;
            p.curveWide[c] = curve ? curve->wideTable(c) : nullptr;
        }
        p.grades = std::isfinite(saturation) && std::isfinite(contrast) &&
                   (saturation != 1 || contrast != 1);
        if (p.grades) {
            // As saturationContrastKernel: rows and columns in pixel order B G R.
            const double weight[3] = {lumaB, lumaG, lumaR};
            for (int row = 0; row < 3; ++row) {
                for (int col = 0; col < 3; ++col)
                    p.matrix[3 * row + col] =
                        static_cast<float>(contrast * ((row == col ? saturation : 0) +
                                                       (1 - saturation) * weight[col]));
            }
            p.offset = static_cast<float>(127.5 * (1 - contrast));
        }
        p.sharpens = std::isfinite(sharpness) && sharpness != 0;
        if (p.sharpens) {
            const cv::Mat kernel = cv::getGaussianKernel(sharpenTaps, sharpenSigma, CV_32F);
            for (int j = 0; j <= sharpenRadius; ++j)
                p.taps[j] = kernel.at<float>(sharpenRadius + j);
            p.amount = static_cast<float>(sharpness);
        }
        p.luma[0] = static_cast<float>(lumaB);
        p.luma[1] = static_cast<float>(lumaG);
        p.luma[2] = static_cast<float>(lumaR);
        m_light = then ? then.target<LightRows>() : nullptr;
        if (m_light) {
            const LightRows& light = *m_light;
            p.lights = true;
            for (int c = 0; c < 3; ++c) {
                p.lightCurve[c] = light.curve.table(c);
                p.lightCurveWide[c] = light.curve.wideTable(c);
            }
            const float k = 27.0f / 16;
            p.shapes = std::isfinite(light.shadow) && std::isfinite(light.highlight);
            p.lift = static_cast<float>(light.shadow) * k;
            p.pull = (1 - static_cast<float>(light.highlight)) * k;
            p.pulls = light.radial && std::isfinite(light.baseHighlight) &&
                      light.baseHighlight != 1;
            p.basePull = (1 - static_cast<float>(light.baseHighlight)) * k;
            p.lightLuma[0] = static_cast<float>(lumaB / 255);
            p.lightLuma[1] = static_cast<float>(lumaG / 255);
            p.lightLuma[2] = static_cast<float>(lumaR / 255);
        }
    }

    void run() {
        if (!m_pass.sharpens) {
            forEachRow(m_bgra, [&](int y) { finishRow(y, nullptr, nullptr, nullptr); });
            return;
        }
        const int rows = m_bgra.rows;
        const int bands = std::clamp(std::min(cv::getNumThreads(), rows / bandRows), 1, rows);
        // A band's Gaussian reaches sharpenRadius rows into each neighbour, which that band
        // changes meanwhile: those rows are read from a copy made before.
        const std::size_t rowBytes = 4 * static_cast<std::size_t>(m_bgra.cols);
        m_halo.resize(static_cast<std::size_t>(bands - 1) * 2 * sharpenRadius * rowBytes);
        for (int k = 1; k < bands; ++k) {
            const int start = bandStart(k, bands);
            for (int i = 0; i < 2 * sharpenRadius; ++i) {
                const int y = start - sharpenRadius + i;
                if (y >= 0 && y < rows)
                    std::memcpy(haloRow(k, i), m_bgra.ptr(y), rowBytes);
            }
        }
        parallelRows(bands, [&](const cv::Range& range) {
            for (int k = range.start; k < range.end; ++k)
                sharpenBand(k, bands);
        });
    }

private:
    static int bandStart(int k, int bands, int rows) {
        return static_cast<int>(static_cast<std::int64_t>(rows) * k / bands);
    }
    int bandStart(int k, int bands) const { return bandStart(k, bands, m_bgra.rows); }
    std::uint8_t* haloRow(int boundary, int i) {
        return m_halo.data() + (static_cast<std::size_t>(boundary - 1) * 2 * sharpenRadius +
                                static_cast<std::size_t>(i)) *
                                   4 * static_cast<std::size_t>(m_bgra.cols);
    }

    void sharpenBand(int k, int bands) {
        const int rows = m_bgra.rows;
        const int width = m_bgra.cols;
        const int start = bandStart(k, bands);
        const int end = bandStart(k + 1, bands);
        // Rings of the last rows' channels and luma (16 each), columns and blurred rows for
        // fk::blurLines rows finished together.
        constexpr std::size_t ring = 16;
        const std::size_t stride = static_cast<std::size_t>(scratchStride(width));
        const std::size_t floats = (ring * 3 + ring + 2 * fk::blurLines) * stride + 16;
        thread_local std::vector<float> scratch;
        if (scratch.size() < floats)
            scratch.resize(floats);
        // Rows start on cache lines, so that the vector loads down the columns split none.
        float* const planes = scratch.data() + (16 - reinterpret_cast<std::uintptr_t>(
                                                         scratch.data()) / sizeof(float) % 16) % 16;
        float* const lumas = planes + ring * 3 * stride;
        float* const column = lumas + ring * stride;
        float* const blurred = column + fk::blurLines * stride;
        const auto plane = [&](int y, int c) {
            return planes +
                   (static_cast<std::size_t>(y) % ring * 3 + static_cast<std::size_t>(c)) * stride;
        };
        const auto luma = [&](int y) {
            return lumas + static_cast<std::size_t>(std::clamp(y, 0, rows - 1)) % ring * stride;
        };
        const auto source = [&](int y) -> const std::uint8_t* {
            if (y >= start && y < end)
                return m_bgra.ptr(y);
            return y < start ? haloRow(k, y - (start - sharpenRadius))
                             : haloRow(k + 1, y - (end - sharpenRadius));
        };
        // Rows y … y + lines − 1, whose Gaussians reach graded rows only.
        const auto finish = [&](int y, int lines) {
            const float* around[2 * sharpenRadius + fk::blurLines];
            for (int j = 0; j < 2 * sharpenRadius + lines; ++j)
                around[j] = luma(y + j - sharpenRadius);
            m_kernels.blur(m_pass, around, lines, width, column, blurred,
                           static_cast<int>(stride));
            for (int l = 0; l < lines; ++l) {
                const float* channels[3] = {plane(y + l, 0), plane(y + l, 1), plane(y + l, 2)};
                finishRow(y + l, channels, luma(y + l), blurred + l * stride);
            }
        };
        int next = start;
        const auto finishNext = [&] {
            const int lines = std::min(fk::blurLines, end - next);
            finish(next, lines);
            next += lines;
        };
        const int from = std::max(start - sharpenRadius, 0);
        const int to = std::min(end + sharpenRadius, rows);
        for (int t = from; t < to; ++t) {
            // The converted picture has mostly left the caches by now; ask for a row ahead.
            m_kernels.grade(m_pass, source(t), width, plane(t, 0), plane(t, 1), plane(t, 2),
                            luma(t), t + 2 < to ? source(t + 2) : nullptr);
            // As soon as the Gaussians of blurLines rows reach graded rows only, while the rings
            // still hold every row they reach.
            if (next < end && t - sharpenRadius - next + 1 >= fk::blurLines)
                finishNext();
        }
        while (next < end)
            finishNext();
    }

    void finishRow(int y, const float* const* planes, const float* luma, const float* blurred) {
        std::uint8_t* row = m_bgra.ptr(y);
        const int count = m_bgra.cols;
        const auto span = [&](int from, int to, fk::Span kind, const fk::Radial* radial = nullptr) {
            if (from < to)
                m_kernels.finish(m_pass, row, from, to, planes, luma, blurred, kind, radial,
                                 from + (to - from) / blockPixels * blockPixels);
        };
        if (!m_light) {
            span(0, count, fk::Span::under);
            if (m_then)
                m_then(y, row, count);
            return;
        }
        const LightRows& light = *m_light;
        if (!light.radial) {
            span(0, count, fk::Span::lit);
            return;
        }
        const auto spans = radialUsable(count, light.centre, light.inner, light.outer)
                               ? radialSpans(count, y, light.centre, light.inner, light.outer)
                               : std::nullopt;
        if (!spans) {
            span(0, count, fk::Span::under);
            return;
        }
        const fk::Radial radial{static_cast<float>(light.centre.x),
                                static_cast<float>(spans->dy2), static_cast<float>(light.outer),
                                static_cast<float>(1 / (light.outer - light.inner))};
        span(0, spans->ringFrom, fk::Span::under);
        span(spans->ringFrom, spans->coreFrom, fk::Span::blend, &radial);
        span(spans->coreFrom, spans->coreTo, fk::Span::lit);
        span(spans->coreTo, spans->ringTo, fk::Span::blend, &radial);
        span(spans->ringTo, count, fk::Span::under);
    }

    const fk::Kernels& m_kernels;
    cv::Mat& m_bgra;
    const RowStep& m_then;
    const LightRows* m_light = nullptr;
    fk::Pass m_pass;
    std::vector<std::uint8_t> m_halo;
};

}  // namespace

FilterKernels filterKernels() { return chosen(); }

const char* filterKernelsName(FilterKernels kernels) {
    const fk::Kernels* wide = kernels == FilterKernels::plain ? nullptr : kernelsOf(kernels);
    return wide ? wide->name : "x86-64 (128 Bit)";
}

bool useFilterKernels(FilterKernels kernels) {
    if (static_cast<int>(kernels) > static_cast<int>(bestAvailable()))
        return false;
    chosen() = kernels;
    return true;
}

void adjustPicture(cv::Mat& bgra, const ChannelCurve* curve, double saturation, double contrast,
                   double sharpness, const RowStep& then) {
    if (bgra.empty())
        return;
    // With nothing but a foreign row step the plain walk calls it alone.
    const bool works = curve || (std::isfinite(saturation) && std::isfinite(contrast) &&
                                 (saturation != 1 || contrast != 1)) ||
                       (std::isfinite(sharpness) && sharpness != 0) ||
                       (then && then.target<LightRows>());
    if (works && bgra.type() == CV_8UC4) {
        if (const fk::Kernels* kernels = kernelsOf(chosen())) {
            OnePass(*kernels, bgra, curve, saturation, contrast, sharpness, then).run();
            return;
        }
    }
    adjustPicturePlain(bgra, curve, saturation, contrast, sharpness, then);
}

}  // namespace tessora
