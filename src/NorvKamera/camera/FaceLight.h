#pragma once
// The light automatic's picture step: brightens the face and its surroundings, fading out with
// the distance from the face. The frame pipeline's filter runs its row form on the output picture
// (with masks, on the camera picture before cropping), the face given in that picture's pixels,
// inside the adjustments' last walk over the pixels; lightFace is the same on a whole picture. Thread: any (no state). Nothing fails; a face that is not finite changes nothing.

#include <opencv2/core/types.hpp>

#include "CameraFraming/Image.h"
#include "NorvKamera/camera/ImageFilters.h"

namespace tessora {

// The picture lit by ev stops over the base picture through a radial mask centred on the face
// (source pixels; the image covers the source from its origin): fully lit within 0.9 × the face's
// larger side, the base from 2.4 × on, linear between. The base is the picture itself, or when
// backlit the picture with its highlights pulled down (0.65) so the bright background recedes.
void lightFace(Image& image, const cv::Rect2d& face, double ev, bool backlit);

// lightFace as a step on one row at a time of image (same origin and size), so that it can run
// inside another step's walk over the pixels: within ±1 of lightFace. Empty when lightFace would
// change nothing.
RowStep faceLightRows(const Image& image, const cv::Rect2d& face, double ev, bool backlit);

}  // namespace tessora
