#include "NorvKamera/camera/LumaMeter.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "base/PixelBufferViews.h"

namespace tessora {

namespace {

// The pixels of region ∩ frame, rounded outwards; none when they are empty.
std::optional<cv::Rect> coveredPixels(const base::PixelBuffer& frame,
                                      const std::optional<cv::Rect2d>& region) {
    const cv::Rect whole(0, 0, frame.width(), frame.height());
    if (!region)
        return whole;
    const cv::Rect2d& r = *region;
    const double left = std::max(r.x, 0.0);
    const double top = std::max(r.y, 0.0);
    const double right = std::min(r.x + r.width, double(whole.width));
    const double bottom = std::min(r.y + r.height, double(whole.height));
    // Written so that NaN anywhere fails the test.
    if (!(right > left && bottom > top))
        return std::nullopt;
    const int x0 = static_cast<int>(std::floor(left));
    const int y0 = static_cast<int>(std::floor(top));
    return cv::Rect(x0, y0, static_cast<int>(std::ceil(right)) - x0,
                    static_cast<int>(std::ceil(bottom)) - y0);
}

// The mean R, G, B (0…255) of NV12 pixels from their mean Y, Cb, Cr, with the BT.601 video-range
// conversion that cv::cvtColor uses for NV12, each channel clamped as a pixel would be.
cv::Vec3f rgbOfMeanYCbCr(double y, double cb, double cr) {
    const double luma = 1.164 * (y - 16);
    const auto clamp = [](double v) { return static_cast<float>(std::clamp(v, 0.0, 255.0)); };
    return {clamp(luma + 1.596 * (cr - 128)),
            clamp(luma - 0.813 * (cr - 128) - 0.391 * (cb - 128)),
            clamp(luma + 2.018 * (cb - 128))};
}

}  // namespace

std::optional<double> LumaMeter::measure(const base::PixelBuffer& frame,
                                         const std::optional<cv::Rect2d>& region) const {
    if (frame.isEmpty())
        return std::nullopt;
    const auto area = coveredPixels(frame, region);
    if (!area)
        return std::nullopt;
    cv::Vec3f rgb;
    if (frame.format() == base::PixelFormat::nv12) {
        const cv::Scalar y = cv::mean(base::matView(frame, 0)(*area));
        // Every chroma pair the area touches; for even bounds exactly the area's own.
        const int cx0 = area->x / 2;
        const int cy0 = area->y / 2;
        const cv::Rect chroma(cx0, cy0, (area->br().x + 1) / 2 - cx0, (area->br().y + 1) / 2 - cy0);
        const cv::Scalar cbcr = cv::mean(base::matView(frame, 1)(chroma));
        rgb = rgbOfMeanYCbCr(y[0], cbcr[0], cbcr[1]);
    } else {
        const cv::Scalar bgr = cv::mean(base::matView(frame)(*area));
        rgb = {float(bgr[2]), float(bgr[1]), float(bgr[0])};
    }
    const float luma = (0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2]) / 255;
    return static_cast<double>(luma);
}

}  // namespace tessora
