#pragma once
// BGRA (full range) to planar 4:2:0 BT.709 limited range, as the clip's video track is tagged.
// Chroma is filtered the way libswscale's bilinear conversion does it, so pictures match what
// it gave within one level: each pair of columns averaged, then rows weighted 1-3-3-1 around
// the chroma row (edge rows repeated); columns only 2 or 4 rows high get its shorter filters.
// The loops are built for AVX2 and plain x86-64, chosen once at run time for this processor;
// both give the same bytes. Thread: any; the caller owns every buffer.

#include <cstddef>
#include <cstdint>

namespace tessora {

struct I420Planes {
    std::uint8_t* y;
    std::ptrdiff_t yStride;
    std::uint8_t* u;
    std::ptrdiff_t uStride;
    std::uint8_t* v;
    std::ptrdiff_t vStride;
};

// `width` and `height` are even and at least 2; `stride` is the source's bytes per row.
void bgraToI420(const std::uint8_t* bgra, std::ptrdiff_t stride, int width, int height,
                const I420Planes& out);

// Makes bgraToI420 run the AVX2 loops (true) or the plain ones from now on, so tests can compare
// them; false, and nothing changed, when this processor lacks AVX2. Not while pictures are made.
bool useAvx2Conversion(bool avx2);
// Whether the AVX2 loops run.
bool avx2Conversion();

}  // namespace tessora
