#pragma once
// A profile's picture adjustments applied to an image: exposure, warmth and tint, contrast and
// saturation, sharpening. The frame pipeline runs it on the output picture (the cropper's output
// filter; with masks, on the source part before scaling), with the light step that follows fused
// into its last walk over the pixels.
// Thread: pipeline queue (no state). Nothing fails; an adjustment that is not finite is skipped.
// Neutral adjustments leave the image alone: no pass over the pixels.

#include "CameraFraming/Image.h"
#include "NorvKamera/camera/ImageFilters.h"
#include "NorvKamera/core/ImageAdjustments.h"

namespace tessora {

// Changes image in place; the region keeps its origin and size.
void apply(const ImageAdjustments& adjustments, Image& image);

// As apply, followed by a per-row step (a light step made for this image) that runs on each row
// as soon as the adjustments have finished it: one walk over the pixels fewer, the same bytes as
// running the step over the whole adjusted image afterwards. Without adjustments, the step alone.
void apply(const ImageAdjustments& adjustments, Image& image, const RowStep& then);

}  // namespace tessora
