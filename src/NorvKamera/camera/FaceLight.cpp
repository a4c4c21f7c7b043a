#include "NorvKamera/camera/FaceLight.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <opencv2/core.hpp>

#include "NorvKamera/camera/ImageFilters.h"
#include "NorvKamera/camera/LightController.h"

namespace tessora {

namespace {

constexpr double innerRadius = 0.9;
constexpr double outerRadius = 2.4;
constexpr double backlitHighlights = 0.65;

// The mask's circles around the face, in the image's own pixels; none for a face that cannot
// be lit.
struct Circles {
    double cx, cy, inner, outer;
};

std::optional<Circles> circlesOf(const Image& image, const cv::Rect2d& face) {
    const double size = std::max(face.width, face.height);
    if (image.pixels.empty() || !std::isfinite(face.x) || !std::isfinite(face.y) ||
        !std::isfinite(size) || !(size > 0))
        return std::nullopt;
    return Circles{face.x + face.width / 2 - image.origin.x,
                   face.y + face.height / 2 - image.origin.y, innerRadius * size,
                   outerRadius * size};
}

}  // namespace

void lightFace(Image& image, const cv::Rect2d& face, double ev, bool backlit) {
    cv::Mat& pixels = image.pixels;
    const auto circles = circlesOf(image, face);
    if (!circles)
        return;
    const auto [cx, cy, inner, outer] = *circles;

    // Beyond the outer circle the mask is 0: only its bounding box needs the lit picture.
    const cv::Rect2d circle(cx - outer, cy - outer, 2 * outer, 2 * outer);
    const cv::Rect2d within = circle & cv::Rect2d(0, 0, pixels.cols, pixels.rows);
    if (within.area() <= 0) {
        if (backlit)
            adjustHighlightsShadows(pixels, 0, backlitHighlights);
        return;
    }
    const cv::Rect reach(cv::Point(static_cast<int>(std::floor(within.x)),
                                   static_cast<int>(std::floor(within.y))),
                         cv::Point(static_cast<int>(std::ceil(within.x + within.width)),
                                   static_cast<int>(std::ceil(within.y + within.height))));
    const cv::Point2d centreInReach(cx - reach.x, cy - reach.y);
    if (!backlit) {
        // The lit picture is made row by row, only where the mask reaches.
        Image part{pixels(reach), image.origin + reach.tl(), image.extent};
        LightController::applyRadial(part, ev, centreInReach, inner, outer);
        return;
    }
    // The face is lit from the picture before its highlights are pulled down.
    Image part{pixels(reach).clone(), image.origin + reach.tl(), image.extent};
    LightController::apply(part, ev);
    adjustHighlightsShadows(pixels, 0, backlitHighlights);
    cv::Mat under = pixels(reach);
    blendRadial(under, part.pixels, centreInReach, inner, outer);
}

RowStep faceLightRows(const Image& image, const cv::Rect2d& face, double ev, bool backlit) {
    const auto circles = circlesOf(image, face);
    const bool lights = ev != 0 && std::isfinite(ev);
    if (!circles || (!lights && !backlit))
        return {};
    const auto [cx, cy, inner, outer] = *circles;
    // Unlit but backlit, the face keeps the picture as it was while the rest is pulled down.
    return LightRows{.curve = ChannelCurve(lights ? ev : 0),
                     .shadow = lights ? LightController::shadowOf(ev) : 0,
                     .highlight = LightController::keptHighlights,
                     .radial = true,
                     .centre = cv::Point2d(cx, cy),
                     .inner = inner,
                     .outer = outer,
                     .baseHighlight = backlit ? backlitHighlights : 1};
}

}  // namespace tessora
