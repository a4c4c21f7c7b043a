#pragma once
// The user's rest pose of the head: the neutral pitch learned from the first steady seconds of
// tracking, or a neutral pose captured on request, and each measured rotation expressed relative
// to it, so a user who habitually looks down at the screen sees the figure look straight ahead.
// Non-finite samples are ignored throughout.
// Thread: a plain value, one owner.

#include <optional>
#include <span>
#include <vector>

#include "CharacterFace/FigureMath.h"
#include "CharacterFace/HeadPose.h"

namespace tessora::figure {

struct HeadRest {
    double learnSeconds = 2.0;
    float maxSpreadDegrees = 6.0f;
    float maxPitchDegrees = 15.0f;
    std::optional<double> windowStart;
    std::vector<float> samples;  // pitch, radians
    std::optional<float> autoPitch;
    std::optional<HeadPose> neutral;

    // One learning step on the pose's pitch; a non-finite pitch is ignored.
    void observe(const HeadPose& pose, double time);
    // Component-wise medians; absent for an empty list or a component without a finite value.
    void captureNeutral(std::span<const HeadPose> poses);
    void clearNeutral() { neutral.reset(); }
    void resetLearning();
    HeadPose restPose() const;
    // The rotation (figure frame) relative to the rest pose, at unit length.
    Quatf relative(Quatf rotation) const;

    // The element at ⌊n / 2⌋ of the sorted finite values; absent when there are none.
    static std::optional<float> median(std::span<const float> values);
};

}  // namespace tessora::figure
