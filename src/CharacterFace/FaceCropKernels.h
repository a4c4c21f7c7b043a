#pragma once

// The face crop's inner loop in two forms that give the same bytes: plain C++ and AVX2, chosen at
// run time. Shared between FaceCrop.cpp and its test, which compares the two.

#include <cstddef>
#include <cstdint>

namespace tessora::figure::detail {

// One crop: the source frame, the 256 × 256 target and the sampling grid's origin and steps.
struct CropJob {
    const std::uint8_t* source;
    std::size_t sourceStride;
    int width, height;
    std::uint8_t* crop;
    std::size_t cropStride;
    float ox, oy, ux, uy, vx, vy;
};

void warpCropPlain(const CropJob& job);
// Only where the processor has AVX2 and every source offset fits in 32 bits (fitsAvx2).
void warpCropAvx2(const CropJob& job);
bool fitsAvx2(const CropJob& job);

}  // namespace tessora::figure::detail
