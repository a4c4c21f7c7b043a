#pragma once
// The row kernels of adjustPicture's one-pass form, one set per instruction set (AVX2, AVX-512
// with VBMI), chosen at run time; the plain x86-64 build runs ImageFilters.cpp's own 128-bit
// steps instead. Each kernel does the very float operations of those steps, in the same order
// (no fused multiply-adds), so the pixels stay the same. The kernels' files see nothing but
// these plain numbers: no OpenCV or standard-library code gets compiled for the wider sets.

#include <cstdint>

namespace tessora::filterkernels {

inline constexpr int blurRadius = 5;
// The most rows one blur call makes.
inline constexpr int blurLines = 4;

// Everything one pass does, made once per picture. Tables are indexed by a channel's byte, in
// pixel order B, G, R; the wide ones hold the same values as 32-bit words for gathers.
struct Pass {
    // First the colour curve (none: null), then the colour matrix when grades, then rounded.
    const std::uint8_t* curve[3];
    const std::int32_t* curveWide[3];
    bool grades;
    float matrix[9];
    float offset;
    // Then the luma difference to its Gaussian, times amount, added to each channel.
    bool sharpens;
    float taps[blurRadius + 1];
    float amount;
    float luma[3];
    // Then the light when lights: its curve and, when shapes, its highlights and shadows.
    bool lights;
    const std::uint8_t* lightCurve[3];
    const std::int32_t* lightCurveWide[3];
    bool shapes;
    float lift;
    float pull;
    // The highlights of the picture under a radial light, pulled down when pulls.
    bool pulls;
    float basePull;
    float lightLuma[3];
};

// What a span of a row becomes: the picture under the light, the lit picture, or the two
// blended by the radial mask.
enum class Span { under, lit, blend };

// The radial mask on one row, as the blend step computes it.
struct Radial {
    float cx;
    float dy2;
    float radius;
    float perPixel;
};

struct Kernels {
    const char* name;
    // The first steps on count pixels of src, into the rounded channels b, g, r and their luma.
    // ahead (null: none), a row graded later, is asked into the cache along the way.
    void (*grade)(const Pass&, const std::uint8_t* src, int count, float* b, float* g, float* r,
                  float* luma, const std::uint8_t* ahead);
    // The Gaussian of the luma around rows rows[blurRadius] … rows[blurRadius + lines − 1]
    // (1 … blurLines of them; rows of at least count + 16 floats, edge rows repeated by the
    // caller) into blurred, line i at blurred + i · stride. Neighbouring lines share most of
    // their rows, so each row is read once for all of them. column (on a cache line) has room
    // for lines · stride floats; stride, a whole number of cache lines, at least count + 32.
    void (*blur)(const Pass&, const float* const* rows, int lines, int count, float* column,
                 float* blurred, int stride);
    // Pixels from…to of row finished: from planes (b, g, r as grade made them, then sharpened
    // with luma and blurred) or, without planes, the first steps on the row's own bytes; then
    // the light as span says (radial only for blend, whose vector blocks end at blockEnd).
    void (*finish)(const Pass&, std::uint8_t* row, int from, int to, const float* const* planes,
                   const float* luma, const float* blurred, Span span, const Radial* radial,
                   int blockEnd);
};

// Each only for a processor that has its set: AVX-512 F, BW, DQ, VL and VBMI; AVX2.
const Kernels& avx512Kernels();
const Kernels& avx2Kernels();

}  // namespace tessora::filterkernels
