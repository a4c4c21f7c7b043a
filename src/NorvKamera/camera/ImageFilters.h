#pragma once
// The picture kernels that the light automatic and a profile's adjustments are made of. Each
// changes 8-bit sRGB-encoded BGRA pixels in place, computes in float on the encoded values
// (exposure and white balance in linear light) and clamps to 0…1; alpha is left as it is.
// Thread: any; rows may go to OpenCV's worker threads, scratch is kept per calling thread.
// Nothing fails: a parameter that is not finite leaves the pixels as they were.

#include <array>
#include <cstdint>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/matx.hpp>

namespace tessora {

// The sRGB transfer function and its inverse (IEC 61966-2-1), on 0…1.
double linearFromSrgb(double encoded);
double srgbFromLinear(double linear);

// The white a picture is taken to have before any warmth or tint.
inline constexpr double neutralKelvin = 6500;

// Linear-light gains (R, G, B) that turn a white of neutralKelvin into the white of kelvin,
// moved by tint along the green–magenta axis (positive: magenta), scaled so that white keeps
// its luma.
// So a kelvin below 6500 warms: the red gain rises over the blue one.
cv::Vec3d whiteBalanceGains(double kelvin, double tint);

// One curve per channel: exposure by ev stops (×2^ev in linear light, clamped), then the
// white-balance gains (clamped again). Applying it is one table look-up a byte.
class ChannelCurve {
public:
    ChannelCurve(double ev, cv::Vec3d gains = {1, 1, 1});
    void apply(cv::Mat& bgra) const;
    // The same on count BGRA pixels in a row.
    void apply(std::uint8_t* pixels, int count) const;

private:
    std::array<std::array<std::uint8_t, 256>, 3> m_table;  // for B, G and R
};

// Saturation around the BT.709 luma, c' = Y + s·(c − Y), then contrast around the middle,
// c'' = (c' − 0.5)·k + 0.5: one colour matrix, one pass.
void adjustSaturationContrast(cv::Mat& bgra, double saturation, double contrast);

// Lifts shadows by shadow and keeps highlights by highlight (1 keeps them; less pulls them down):
// Y' = Y + s·k·Y(1−Y)² − (1−h)·k·Y²(1−Y) with k = 27/16 (a change of at most 0.25 of
// the luma), every channel scaled by Y'/Y. Black and white stay; s 0 with h 1 changes nothing.
void adjustHighlightsShadows(cv::Mat& bgra, double shadow, double highlight);

// curve.apply, then adjustHighlightsShadows, in one walk over the pixels: the same bytes.
void adjustLight(cv::Mat& bgra, const ChannelCurve& curve, double shadow, double highlight);

// Y' = Y + sharpness·(Y − Gauss(Y, σ 1.5)), the difference added to R, G and B alike. The
// Gaussian reaches sharpenRadius pixels, which callers converting a part must leave around it.
inline constexpr int sharpenRadius = 5;
void sharpenLuminance(cv::Mat& bgra, double sharpness);

// curve->apply (without a curve none), adjustSaturationContrast and sharpenLuminance in turn,
// with fewer walks over the pixels: the same bytes.
void adjustPicture(cv::Mat& bgra, const ChannelCurve* curve, double saturation, double contrast,
                   double sharpness);

// bgra becomes over through a radial mask around centre (in bgra's pixels): over within inner,
// bgra beyond outer, linear between, measured at pixel centres; alpha stays. over has bgra's
// size. Only the pixels within outer are touched.
void blendRadial(cv::Mat& bgra, const cv::Mat& over, cv::Point2d centre, double inner,
                 double outer);

// blendRadial with over being bgra after adjustLight(curve, shadow, highlight), which is
// worked out only for the pixels within outer: the same bytes.
void lightRadial(cv::Mat& bgra, const ChannelCurve& curve, double shadow, double highlight,
                 cv::Point2d centre, double inner, double outer);

}  // namespace tessora
