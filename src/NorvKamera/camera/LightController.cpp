#include "NorvKamera/camera/LightController.h"

#include <algorithm>
#include <cmath>

#include "NorvKamera/camera/ImageFilters.h"

namespace tessora {

namespace {

// A face this dark is no measurement worth following; the exposure is held instead.
constexpr double minimumLuma = 0.01;
constexpr double maximumStops = 1.5;
constexpr double minimumSmoothing = 0.01;
// How much of the exposure goes into lifting the shadows as well, and its ceiling.
constexpr double shadowPerStop = 0.6;
constexpr double maximumShadow = 1;

}  // namespace

double LightController::update(std::optional<double> faceLuma, double strength, double time) {
    double wanted = ev;
    if (faceLuma && *faceLuma > minimumLuma) {
        // NaN strength reads as 0: a broken slider must not brighten.
        const double s = strength > 0 ? std::min(strength, 1.0) : 0.0;
        const double stops = std::log2(targetLuma / *faceLuma);
        // Only ever brightens; a NaN from a broken target reads as nothing to add.
        wanted = stops > 0 ? std::min(stops, maximumStops * s) : 0.0;
    }
    double dt = 1;
    if (lastTime) {
        const double elapsed = time - *lastTime;
        dt = elapsed > 0 ? elapsed : 0;
    }
    lastTime = time;
    ev += (wanted - ev) * (1 - std::exp(-dt / std::max(smoothing, minimumSmoothing)));
    return ev;
}

void LightController::apply(Image& image, double ev) {
    if (ev == 0 || !std::isfinite(ev) || image.pixels.empty())
        return;
    adjustLight(image.pixels, ChannelCurve(ev), shadowOf(ev), keptHighlights);
}

void LightController::applyRadial(Image& image, double ev, cv::Point2d centre, double inner,
                                  double outer) {
    if (ev == 0 || !std::isfinite(ev) || image.pixels.empty())
        return;
    lightRadial(image.pixels, ChannelCurve(ev), shadowOf(ev), keptHighlights, centre, inner,
                outer);
}

RowStep LightController::rows(double ev) {
    if (ev == 0 || !std::isfinite(ev))
        return {};
    return LightRows{
        .curve = ChannelCurve(ev), .shadow = shadowOf(ev), .highlight = keptHighlights};
}

double LightController::shadowOf(double ev) { return std::min(ev * shadowPerStop, maximumShadow); }

}  // namespace tessora
