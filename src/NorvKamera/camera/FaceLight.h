#pragma once
// The light automatic's picture step: brightens the face and its surroundings, fading out with
// the distance from the face. The frame pipeline's filter runs it on the camera picture before
// cropping. Thread: any (no state). Nothing fails; a face that is not finite changes nothing.

#include <opencv2/core/types.hpp>

#include "CameraFraming/Image.h"

namespace tessora {

// The picture lit by ev stops over the base picture through a radial mask centred on the face
// (source pixels; the image covers the source from its origin): fully lit within 0.9 × the face's
// larger side, the base from 2.4 × on, linear between. The base is the picture itself, or when
// backlit the picture with its highlights pulled down (0.65) so the bright background recedes.
void lightFace(Image& image, const cv::Rect2d& face, double ev, bool backlit);

}  // namespace tessora
