#pragma once
// Measures the mean brightness of a camera frame or of a face box in it, as BT.709 luma of the
// sRGB-encoded channel means (0…1). The frame pipeline measures each detected frame and its faces.
// Thread: detection queue (no state). Every failure gives none, never 0: an empty frame, or a
// region that is not finite or misses the frame.

#include <optional>

#include <opencv2/core/types.hpp>

#include "base/PixelBuffer.h"

namespace tessora {

class LumaMeter {
public:
    // Over the whole frame, or over region ∩ frame (source pixels, top-left origin; partly covered
    // pixels count whole). NV12 is averaged as Y, Cb and Cr and the means converted, which equals
    // averaging converted pixels up to clamping and needs no conversion of the frame.
    std::optional<double> measure(const base::PixelBuffer& frame,
                                  const std::optional<cv::Rect2d>& region = std::nullopt) const;
};

}  // namespace tessora
