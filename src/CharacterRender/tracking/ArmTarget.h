#pragma once
// The wanted pose of one arm in the figure scene (y up, z towards the camera): the directions of
// upper arm, forearm and hand, which need not be unit length, and the five finger curls (thumb …
// pinky, 0 straight, 1 bent). An absent field has its default in the body rig. Only the record so
// far: the body rig that poses a skeleton after it comes with the rig work.
// Thread: a plain value.

#include <optional>
#include <vector>

#include "CharacterFace/FigureMath.h"

namespace tessora::figure {

struct ArmTarget {
    std::optional<Vec3f> upper;
    std::optional<Vec3f> lower;
    std::optional<Vec3f> hand;
    std::optional<std::vector<float>> curl;
    friend bool operator==(const ArmTarget&, const ArmTarget&) = default;
};

}  // namespace tessora::figure
