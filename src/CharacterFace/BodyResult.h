#pragma once
// The body tracker's result of one frame, as plain records: for each arm the shoulder, elbow and
// wrist, and the hand with its middle-finger base and five finger curls, all in pixels of the
// tracked buffer with the origin at the lower left and y upwards; and the shoulder line's width
// and tilt. Only the records so far: the body tracker itself comes with the body-tracking work.
// Thread: plain values.

#include <optional>
#include <vector>

#include "CharacterFace/FigureMath.h"

namespace tessora::figure {

struct HandPoints {
    Vec2f wrist;
    Vec2f middleBase;
    std::vector<float> curl;  // thumb, index, middle, ring, little; 0 straight … 1 curled
    friend bool operator==(const HandPoints&, const HandPoints&) = default;
};

struct ArmPoints {
    Vec2f shoulder;
    std::optional<Vec2f> elbow;
    std::optional<Vec2f> wrist;
    std::optional<HandPoints> hand;
    friend bool operator==(const ArmPoints&, const ArmPoints&) = default;
};

struct BodyResult {
    std::optional<ArmPoints> left;   // the subject's own left arm
    std::optional<ArmPoints> right;
    float shoulderWidth = 0;         // pixels
    float shoulderRoll = 0;          // radians, of the line from the right to the left shoulder
    friend bool operator==(const BodyResult&, const BodyResult&) = default;
};

}  // namespace tessora::figure
