#include "NorvKamera/camera/FaceLight.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "NorvKamera/camera/ImageFilters.h"
#include "NorvKamera/camera/LightController.h"

namespace tessora {

namespace {

constexpr double innerRadius = 0.9;
constexpr double outerRadius = 2.4;
constexpr double backlitHighlights = 0.65;

}  // namespace

void lightFace(Image& image, const cv::Rect2d& face, double ev, bool backlit) {
    cv::Mat& pixels = image.pixels;
    const double size = std::max(face.width, face.height);
    if (pixels.empty() || !std::isfinite(face.x) || !std::isfinite(face.y) ||
        !std::isfinite(size) || !(size > 0))
        return;
    const double inner = innerRadius * size;
    const double outer = outerRadius * size;
    // The face centre in the image's own pixels.
    const double cx = face.x + face.width / 2 - image.origin.x;
    const double cy = face.y + face.height / 2 - image.origin.y;

    // Beyond the outer circle the mask is 0: only its bounding box needs the lit picture.
    const cv::Rect2d circle(cx - outer, cy - outer, 2 * outer, 2 * outer);
    const cv::Rect2d within = circle & cv::Rect2d(0, 0, pixels.cols, pixels.rows);
    cv::Mat lit;
    cv::Rect reach;
    if (within.area() > 0) {
        reach = cv::Rect(cv::Point(static_cast<int>(std::floor(within.x)),
                                   static_cast<int>(std::floor(within.y))),
                         cv::Point(static_cast<int>(std::ceil(within.x + within.width)),
                                   static_cast<int>(std::ceil(within.y + within.height))));
        Image part{pixels(reach).clone(), image.origin + reach.tl(), image.extent};
        LightController::apply(part, ev);
        lit = part.pixels;
    }
    if (backlit)
        adjustHighlightsShadows(pixels, 0, backlitHighlights);
    if (lit.empty())
        return;

    cv::Mat weights(reach.size(), CV_32F);
    for (int y = 0; y < reach.height; ++y) {
        const double dy = reach.y + y + 0.5 - cy;
        float* row = weights.ptr<float>(y);
        for (int x = 0; x < reach.width; ++x) {
            const double dx = reach.x + x + 0.5 - cx;
            const double distance = std::sqrt(dx * dx + dy * dy);
            row[x] = static_cast<float>(std::clamp((outer - distance) / (outer - inner), 0.0, 1.0));
        }
    }
    cv::Mat rest;
    cv::subtract(cv::Scalar::all(1), weights, rest);
    cv::Mat base = pixels(reach);
    cv::blendLinear(lit, base, weights, rest, base);
}

}  // namespace tessora
