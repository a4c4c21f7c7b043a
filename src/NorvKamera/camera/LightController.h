#pragma once
// The light automatic: turns the measured face brightness into a slowly changing exposure value.
// The frame pipeline keeps one per pipeline, calls update once per frame and brightens with apply.
// Thread: pipeline queue (one instance per queue, no lock). Nothing fails; a missing or near-black
// luma holds the exposure. A plain value that owns nothing.

#include <optional>

#include "CameraFraming/Image.h"
#include "NorvKamera/camera/ImageFilters.h"

namespace tessora {

struct LightController {
    // The face brightness aimed at, 0 … 1.
    double targetLuma = 0.46;
    // Time constant in seconds of the approach to the wanted exposure.
    double smoothing = 0.8;
    // The current exposure in stops; update never drives it below 0.
    double ev = 0;
    // Seconds of the previous update; none before the first.
    std::optional<double> lastTime;

    // Moves ev towards what the face luma asks for (only brightening, at most 1.5 × strength
    // stops) and returns it. strength is taken within 0 … 1; a time going backwards counts as
    // no time passed, and the first call counts as one second.
    double update(std::optional<double> faceLuma, double strength, double time);

    // Brightens an image in place by ev stops, then lifts its shadows by min(ev × 0.6, 1) while
    // keeping the highlights. An ev of 0 leaves the pixels untouched, one not finite as well.
    static void apply(Image& image, double ev);
    // apply blended in through blendRadial's mask around centre (in the image's pixels), with
    // only the pixels within outer brightened.
    static void applyRadial(Image& image, double ev, cv::Point2d centre, double inner,
                            double outer);
    // apply as a step on one row at a time, to run inside another step's walk over the pixels:
    // the same bytes. Empty when apply would change nothing.
    static RowStep rows(double ev);

    // How far apply lifts the shadows at ev, and how much of the highlights it keeps.
    static double shadowOf(double ev);
    static constexpr double keptHighlights = 1;

    friend bool operator==(const LightController&, const LightController&) = default;
};

}  // namespace tessora
