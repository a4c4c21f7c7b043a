#pragma once
// One tracked frame condensed for the figure: the blend-shape weights without the model's
// neutral weight and the head pose (both absent without a face), one arm target per arm and the
// shoulder line's tilt (absent without a usable body).
// Thread: a plain value.

#include <optional>
#include <vector>

#include "CharacterFace/HeadPose.h"
#include "CharacterRender/tracking/ArmTarget.h"

namespace tessora::figure {

struct FigureObservation {
    double time = 0;  // seconds, the caller's clock
    std::optional<std::vector<float>> shapes;
    std::optional<HeadPose> headPose;
    std::optional<ArmTarget> left;   // the user's own left arm
    std::optional<ArmTarget> right;
    std::optional<float> shoulderRoll;  // radians
    friend bool operator==(const FigureObservation&, const FigureObservation&) = default;
};

}  // namespace tessora::figure
