#pragma once
// The face the Haar cascade is surest of (the larger one among equals), in the picture's pixels
// (origin top left): what the tool's checks compare masks and sharpness against.
// Thread: main, one search per call.

#include <optional>

#include <opencv2/core/types.hpp>

#include "base/PixelBuffer.h"

namespace tessora::backdroptool {

// None when no face is found; a cascade that cannot be loaded is reported on stderr.
std::optional<cv::Rect> surestFace(const base::PixelBuffer& picture);

}  // namespace tessora::backdroptool
