#include "NorvKamera/camera/ImageFilters.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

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

// A view of size and type into store, which grows only, so steady use allocates once.
cv::Mat scratch(cv::Mat& store, cv::Size size, int type) {
    if (store.type() != type || store.cols < size.width || store.rows < size.height)
        store.create(std::max(store.rows, size.height), std::max(store.cols, size.width), type);
    return store(cv::Rect(cv::Point(0, 0), size));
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

ChannelCurve::ChannelCurve(double ev, cv::Vec3d gains) : m_table(1, 256, CV_8UC4) {
    const double factor = std::isfinite(ev) ? std::exp2(ev) : 1;
    for (int c = 0; c < 3; ++c) {
        if (!std::isfinite(gains[c]))
            gains = {1, 1, 1};
    }
    for (int i = 0; i < 256; ++i) {
        const double exposed = clamp01(linearFromSrgb(i / 255.0) * factor);
        const auto encode = [&](double gain) {
            return cv::saturate_cast<uchar>(srgbFromLinear(clamp01(exposed * gain)) * 255);
        };
        m_table.at<cv::Vec4b>(i) = {encode(gains[2]), encode(gains[1]), encode(gains[0]),
                                    static_cast<uchar>(i)};
    }
}

void ChannelCurve::apply(cv::Mat& bgra) const { cv::LUT(bgra, m_table, bgra); }

void adjustSaturationContrast(cv::Mat& bgra, double saturation, double contrast) {
    if (!std::isfinite(saturation) || !std::isfinite(contrast))
        return;
    const double s = saturation;
    const double k = contrast;
    // Columns in pixel order B G R; the matrix works on 0…255 and the middle is 127.5.
    const double weight[3] = {lumaB, lumaG, lumaR};
    cv::Matx<float, 4, 5> matrix = cv::Matx<float, 4, 5>::zeros();
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col)
            matrix(row, col) =
                static_cast<float>(k * ((row == col ? s : 0) + (1 - s) * weight[col]));
        matrix(row, 4) = static_cast<float>(127.5 * (1 - k));
    }
    matrix(3, 3) = 1;
    cv::transform(bgra, bgra, matrix);
}

void adjustHighlightsShadows(cv::Mat& bgra, double shadow, double highlight) {
    if (!std::isfinite(shadow) || !std::isfinite(highlight))
        return;
    const float k = 27.0f / 16;
    const float lift = static_cast<float>(shadow) * k;
    const float pull = (1 - static_cast<float>(highlight)) * k;
    const float wr = lumaR / 255, wg = lumaG / 255, wb = lumaB / 255;
    for (int y = 0; y < bgra.rows; ++y) {
        auto* pixel = bgra.ptr<cv::Vec4b>(y);
        for (int x = 0; x < bgra.cols; ++x) {
            cv::Vec4b& p = pixel[x];
            const float luma = wb * p[0] + wg * p[1] + wr * p[2];
            if (luma <= 0)
                continue;  // black has no hue to keep and stays black
            const float rest = 1 - luma;
            const float scale = 1 + lift * rest * rest - pull * luma * rest;
            for (int c = 0; c < 3; ++c)
                p[c] = cv::saturate_cast<uchar>(p[c] * scale);
        }
    }
}

void sharpenLuminance(cv::Mat& bgra, double sharpness) {
    if (!std::isfinite(sharpness) || sharpness == 0 || bgra.empty())
        return;
    thread_local cv::Mat lumaStore;
    thread_local cv::Mat blurredStore;
    cv::Mat luma = scratch(lumaStore, bgra.size(), CV_32F);
    cv::Mat blurred = scratch(blurredStore, bgra.size(), CV_32F);
    const float wr = lumaR, wg = lumaG, wb = lumaB;
    for (int y = 0; y < bgra.rows; ++y) {
        const auto* pixel = bgra.ptr<cv::Vec4b>(y);
        auto* out = luma.ptr<float>(y);
        for (int x = 0; x < bgra.cols; ++x)
            out[x] = wb * pixel[x][0] + wg * pixel[x][1] + wr * pixel[x][2];
    }
    // The scratch views sit in larger stores: isolated, so the blur never reads past them.
    const int taps = 2 * sharpenRadius + 1;
    cv::GaussianBlur(luma, blurred, cv::Size(taps, taps), sharpenSigma, sharpenSigma,
                     cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
    const auto amount = static_cast<float>(sharpness);
    for (int y = 0; y < bgra.rows; ++y) {
        auto* pixel = bgra.ptr<cv::Vec4b>(y);
        const auto* l = luma.ptr<float>(y);
        const auto* b = blurred.ptr<float>(y);
        for (int x = 0; x < bgra.cols; ++x) {
            const float lift = amount * (l[x] - b[x]);
            for (int c = 0; c < 3; ++c)
                pixel[x][c] = cv::saturate_cast<uchar>(pixel[x][c] + lift);
        }
    }
}

}  // namespace tessora
