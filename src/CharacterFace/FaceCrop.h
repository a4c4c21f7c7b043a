#pragma once
// The face tracker's pictures: a new BGRA buffer, any camera frame as BGRA, and the 256 × 256
// upright crop of a face region by bilinear sampling with 8-bit fixed-point weights.
// Thread: BGRAConverter belongs to one tracker at a time; the free functions on any.

#include "CharacterFace/FaceROI.h"
#include "CharacterFace/FaceTrackerError.h"
#include "base/Expected.h"
#include "base/PixelBuffer.h"

namespace tessora::figure {

// Sides outside 1…16384 give pixelBuffer(EINVAL), no memory pixelBuffer(ENOMEM).
base::Expected<base::PixelBuffer, FaceTrackerError> makeBGRAPixelBuffer(int width, int height);

class BGRAConverter {
public:
    // BGRA comes back as the same buffer; NV12 (as the frame cropper converts it) and grey8 into
    // the converter's own buffer, which the next conversion overwrites and which is kept while
    // the size stays (and when making a new one fails).
    base::Expected<base::PixelBuffer, FaceTrackerError> convert(const base::PixelBuffer& input);

private:
    base::PixelBuffer m_buffer;
};

// Fills the 256 × 256 BGRA crop from the BGRA source; draws nothing for other formats or sizes.
// Points outside the frame are clamped to its edge (a NaN lands on 0).
void warpFaceCrop(const base::PixelBuffer& source, const base::PixelBuffer& crop, const FaceROI& region);

}  // namespace tessora::figure
