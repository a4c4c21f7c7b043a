#pragma once
// The picture kernels that the light automatic and a profile's adjustments are made of. Each
// changes 8-bit sRGB-encoded BGRA pixels in place, computes in float on the encoded values
// (exposure and white balance in linear light) and clamps to 0…1; alpha is left as it is.
// Thread: any; rows may go to OpenCV's worker threads, scratch is kept per calling thread.
// Nothing fails: a parameter that is not finite leaves the pixels as they were.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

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
// white-balance gains (clamped again). Applying it is two table look-ups a pixel: one for the
// B and G bytes together, one for R (with the plain kernels; a byte each with the wider ones,
// which the word table's 128 KiB would not serve). Made once per picture.
class ChannelCurve {
public:
    ChannelCurve(double ev, cv::Vec3d gains = {1, 1, 1});
    void apply(cv::Mat& bgra) const;
    // The same on count BGRA pixels in a row.
    void apply(std::uint8_t* pixels, int count) const;
    // The table of one channel in pixel order (0 B, 1 G, 2 R), as bytes and as 32-bit words.
    const std::uint8_t* table(int channel) const { return m_tables[channel].data(); }
    const std::int32_t* wideTable(int channel) const { return m_wide[channel].data(); }

private:
    // B and G of a pixel read as one little-endian 16-bit word, mapped as that word.
    std::vector<std::uint16_t> m_blueGreen;
    std::array<std::array<std::uint8_t, 256>, 3> m_tables;
    std::array<std::array<std::int32_t, 256>, 3> m_wide;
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

// A step on the count pixels of row y that comes after a picture step, run on that row as soon as
// the step has finished it, while its bytes are still in the cache. Rows may run on any of
// OpenCV's threads, each once, in any order.
using RowStep = std::function<void(int y, std::uint8_t* row, int count)>;

// The light as a row step (LightController::rows, faceLightRows): adjustLightRow, or with radial
// lightRadialRow. Kept as numbers, so that adjustPicture can do it inside its own walk instead of
// calling it.
struct LightRows {
    ChannelCurve curve;
    double shadow;
    double highlight;
    bool radial = false;
    cv::Point2d centre{};
    double inner = 0;
    double outer = 0;
    double baseHighlight = 1;

    void operator()(int y, std::uint8_t* row, int count) const;
};

// curve->apply (without a curve none), adjustSaturationContrast and sharpenLuminance in turn,
// with fewer walks over the pixels: the same bytes. Then, when given, then on each row, fused
// into the last walk: the same bytes as running it over the whole result. With the kernels of
// AVX2 or AVX-512 everything, a LightRows step included, is one walk over the pixels.
void adjustPicture(cv::Mat& bgra, const ChannelCurve* curve, double saturation, double contrast,
                   double sharpness, const RowStep& then = {});

// adjustLight on row y alone (count pixels).
void adjustLightRow(std::uint8_t* row, int count, int y, const ChannelCurve& curve, double shadow,
                    double highlight);

// The kernels adjustPicture runs: the plain x86-64 ones, or those of a wider instruction set
// chosen at start for this processor.
enum class FilterKernels { plain, avx2, avx512 };
FilterKernels filterKernels();
const char* filterKernelsName(FilterKernels kernels);
// Makes adjustPicture run kernels from now on (tests and benchmarks compare them); false, and
// nothing changed, when this processor lacks their instruction set. Not while pictures are made.
bool useFilterKernels(FilterKernels kernels);

// bgra becomes over through a radial mask around centre (in bgra's pixels): over within inner,
// bgra beyond outer, linear between, measured at pixel centres; alpha stays. over has bgra's
// size. Only the pixels within outer are touched.
void blendRadial(cv::Mat& bgra, const cv::Mat& over, cv::Point2d centre, double inner,
                 double outer);

// blendRadial with over being bgra after adjustLight(curve, shadow, highlight), which is
// worked out only for the pixels within outer: the same bytes.
void lightRadial(cv::Mat& bgra, const ChannelCurve& curve, double shadow, double highlight,
                 cv::Point2d centre, double inner, double outer);

// lightRadial on row y alone (count pixels; centre in the picture's pixels). With baseHighlight
// below 1 the lit pixels are taken from the row first and then the whole row's highlights are
// pulled down (adjustHighlightsShadows with 0 and baseHighlight) before the blend.
void lightRadialRow(std::uint8_t* row, int count, int y, const ChannelCurve& curve, double shadow,
                    double highlight, cv::Point2d centre, double inner, double outer,
                    double baseHighlight = 1);

}  // namespace tessora
