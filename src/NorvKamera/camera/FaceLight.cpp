#include "NorvKamera/camera/FaceLight.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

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

    cv::Mat under = pixels(reach);
    blendRadial(under, lit, {cx - reach.x, cy - reach.y}, inner, outer);
}

}  // namespace tessora
