#pragma once
// Widens the crop smoothly toward the full frame while a camera effect of the system runs, so the
// effect is not cut off, and narrows it again afterwards: fully wide within 0.3 s of a report,
// wide for at most 8 s after the latest one, back within 0.6 s. Kept by the frame pipeline as a
// value and advanced once per frame on host time. Thread: pipeline queue. Nothing fails.

#include <optional>

#include <opencv2/core/types.hpp>

namespace tessora {

struct EffectWidening {
    // How far the crop is widened toward the full frame, 0 … 1.
    double blend = 0;
    // Host seconds the latest effect report began; none while no effect runs.
    std::optional<double> runningSince;
    // Host seconds of the previous advance.
    std::optional<double> last;

    // The blend at host time t.
    double advance(double t);
    // The crop moved toward the full-frame crop by the smoothed blend; unchanged at 0 or below.
    static cv::Rect2d widen(const cv::Rect2d& crop, const cv::Rect2d& fullCrop, double blend);

    friend bool operator==(const EffectWidening&, const EffectWidening&) = default;
};

}  // namespace tessora
