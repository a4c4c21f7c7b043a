#pragma once
// Turns the body tracker's 2-D arm points (pixels, y up) into 3-D arm targets: each segment is
// taken to be of a fixed length, so what the picture does not show of it goes into depth. An
// arm seen without its elbow is solved as a two-bone reach towards the wrist. Geometry that
// degenerates (a zero or non-finite direction) takes the segment's rest direction; an unusable
// shoulder width gives no target at all.
// Thread: any; pure functions.

#include <optional>

#include "CharacterFace/BodyResult.h"
#include "CharacterRender/tracking/ArmTarget.h"

namespace tessora::figure {

// `v` at unit length; absent when `v` is zero or not finite.
std::optional<Vec3f> unitLength(Vec3f v);

// The unit direction from a to b with depth for a segment `length` pixels long, at least the
// share `minDepthShare` of it in depth; absent when a point is missing or the result degenerates.
std::optional<Vec3f> segmentDirection(std::optional<Vec2f> a, std::optional<Vec2f> b, float length,
                                      float minDepthShare);

// `side` is +1 for the user's left arm, −1 for the right. Absent without arm points, without any
// of elbow, wrist and hand, or when `shoulderWidth` is not finite or ≤ 0.
std::optional<ArmTarget> armTarget(const std::optional<ArmPoints>& points, float shoulderWidth, float side);

// A relaxed, hanging arm.
ArmTarget restArm(float side);

}  // namespace tessora::figure
