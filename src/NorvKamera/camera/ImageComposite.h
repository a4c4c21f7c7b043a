#pragma once
// Draws a premultiplied BGRA layer over a premultiplied BGRA picture where they overlap: the
// output stage's badge step, and the tools and tests that show what it makes. Thread: any; the
// picture is changed in place, a layer that is empty or not CV_8UC4 changes nothing.

#include <opencv2/core/mat.hpp>

#include "CameraFraming/Image.h"

namespace tessora {

// out = layer + (1 − layer alpha) · picture, clipped to the picture.
void compositeOver(const Image& layer, cv::Mat& picture);

}  // namespace tessora
