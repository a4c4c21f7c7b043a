#pragma once
// The row kernels of the mask renderer's per-frame work: the blur fill (a quarter of the region,
// its Gaussian, four times as large again) and the 8-bit blend. One set in plain C++ and one on
// AVX2, chosen at run time; both compute the very same integers and float operations in the
// same order (no fused multiply-adds), so the pixels do not depend on the processor. The AVX2
// file sees nothing but these plain numbers: no OpenCV or standard-library code is compiled for
// its instruction set. Pixels are BGRA, four bytes each.

#include <cstdint>

namespace tessora::maskkernels {

struct Kernels {
    const char* name;
    // out[i] = the rounded mean of the 4 × 4 block at columns 4i…4i+3 of the four rows, for
    // i < count; every column lies inside the rows.
    void (*quarter)(const std::uint8_t* const* rows, int count, std::uint8_t* out);
    // The Gaussian down a column of floats: out[j] = taps[0]·rows[r][j] +
    // Σ taps[t]·(rows[r − t][j] + rows[r + t][j]) for t = 1…r, added in that order, j < count.
    void (*blurDown)(const float* const* rows, const float* taps, int radius, int count,
                     float* out);
    // The same Gaussian along a row of float pixels, whose neighbours `radius` pixels before
    // and after are there, for count pixels; rounded to even and saturated to bytes.
    void (*blurAlong)(const float* row, const float* taps, int radius, int count,
                      std::uint8_t* out);
    // out[j] = upper[j]·(8 − weight) + lower[j]·weight for count bytes: a row between two
    // quarter rows, in eighths.
    void (*between)(const std::uint8_t* upper, const std::uint8_t* lower, int weight, int count,
                    std::uint16_t* out);
    // Pixels from…to of a row four times as wide as `row` (pixels in eighths as between makes
    // them, with row[-1] and four pixels after its end repeated), bilinear at pixel centres:
    // (Σ wx·wy·pixel + 32) >> 6. from is a multiple of 8; whole groups of eight are written, so
    // out has room up to `to` rounded up to eight.
    void (*widen)(const std::uint16_t* row, int from, int to, std::uint8_t* out);
    // out = fill·m + out·(255 − m), divided by 255 and rounded, over count pixels; fill
    // advances with the pixels, or is one pixel for all when constant.
    void (*blend)(std::uint8_t* out, const std::uint8_t* mask, const std::uint8_t* fill,
                  bool constant, int count);
};

const Kernels& plainKernels();
// Only for a processor with AVX2.
const Kernels& avx2Kernels();
// The best set this processor runs, or the plain one while tests ask for it.
const Kernels& kernels();
void usePlainKernels(bool plain);

}  // namespace tessora::maskkernels
