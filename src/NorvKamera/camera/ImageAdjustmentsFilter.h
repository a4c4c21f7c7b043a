#pragma once
// A profile's picture adjustments applied to an image: exposure, warmth and tint, contrast and
// saturation, sharpening. The frame pipeline runs it as part of the cropper's filter.
// Thread: pipeline queue (no state). Nothing fails; an adjustment that is not finite is skipped.
// Neutral adjustments leave the image alone: no pass over the pixels.

#include "CameraFraming/Image.h"
#include "NorvKamera/core/ImageAdjustments.h"

namespace tessora {

// Changes image in place; the region keeps its origin and size.
void apply(const ImageAdjustments& adjustments, Image& image);

}  // namespace tessora
