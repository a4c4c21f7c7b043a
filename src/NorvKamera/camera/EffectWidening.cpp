#include "NorvKamera/camera/EffectWidening.h"

#include <algorithm>

namespace tessora {

namespace {

// From the crop to the full frame, and back.
constexpr double widenSeconds = 0.3;
constexpr double narrowSeconds = 0.6;
// The crop stays wide at most this long after the latest report, should its end never come.
constexpr double holdSeconds = 8;
// A step between frames longer than this is a pause and counts as stepAfterPause, so the crop
// does not jump after it.
constexpr double longestStep = 0.5;
constexpr double stepAfterPause = 0.1;

}  // namespace

double EffectWidening::advance(double t) {
    double dt = last ? t - *last : 0;
    if (dt > longestStep)
        dt = stepAfterPause;
    else if (dt <= 0)
        dt = 0;
    last = t;
    if (runningSince && t - *runningSince <= holdSeconds) {
        blend = std::min(blend + dt / widenSeconds, 1.0);
        return blend;
    }
    runningSince.reset();
    blend = std::max(blend - dt / narrowSeconds, 0.0);
    return blend;
}

cv::Rect2d EffectWidening::widen(const cv::Rect2d& crop, const cv::Rect2d& fullCrop,
                                 double blend) {
    if (!(blend > 0))
        return crop;
    // Smoothstep: the crop starts and ends its move gently.
    const double c = std::min(blend, 1.0);
    const double s = c * c * (3 - 2 * c);
    return {crop.x + s * (fullCrop.x - crop.x), crop.y + s * (fullCrop.y - crop.y),
            crop.width + s * (fullCrop.width - crop.width),
            crop.height + s * (fullCrop.height - crop.height)};
}

}  // namespace tessora
