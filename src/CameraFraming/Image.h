#pragma once
// A picture being worked on: 8-bit sRGB-encoded BGRA pixels that cover one region of a larger
// picture (the camera frame, or the output). Made by FrameCropper, changed in place by filters,
// rendered into buffers. Thread: whoever holds it; a value whose cv::Mat shares like a handle.
// Coordinates are top-left, y down; a position-dependent filter works from origin.

#include <functional>

#include <opencv2/core/mat.hpp>

namespace tessora {

struct Image {
    // CV_8UC4, B G R A, alpha 255 for camera pictures. Empty when there was nothing to show.
    cv::Mat pixels;
    // Where pixels(0, 0) lies in the whole picture.
    cv::Point origin;
    // Width and height of the whole picture.
    cv::Size extent;

    // The covered part of the whole picture.
    cv::Rect region() const { return {origin, pixels.size()}; }
};

// Changes an image's pixels in place; origin and extent tell it where they lie.
using ImageFilter = std::function<void(Image&)>;

}  // namespace tessora
