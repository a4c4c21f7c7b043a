/*
 * Estimates an arm's 3-D directions from 2-D points by assuming bone lengths proportional to the
 * shoulder width. armTarget() picks the method: segmentDirection() where both ends of a segment
 * are seen, twoBoneReach() where the elbow is missing, and the rest directions where neither gives
 * a result. Every direction passes through unitLength(), whose empty result is what triggers these
 * fallbacks.
 */
#include "CharacterRender/tracking/ArmTargets.h"

#include <algorithm>
#include <cmath>

namespace tessora::figure {
namespace {

Vec3f operator+(Vec3f a, Vec3f b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3f operator-(Vec3f a, Vec3f b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3f operator*(float s, Vec3f v) { return {s * v.x, s * v.y, s * v.z}; }
float dot(Vec3f a, Vec3f b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3f cross(Vec3f a, Vec3f b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Used when no hand is seen, and by restArm().
const std::vector<float> defaultCurl = {0.15f, 0.25f, 0.3f, 0.35f, 0.4f};

// The rest directions are fixed, never degenerate.
Vec3f restUpper(float side) { return *unitLength({0.18f * side, -1, 0.05f}); }
// Only x depends on side, so the two arms mirror each other. The larger z tilts the forearm
// further towards the camera than the upper arm.
Vec3f restLower(float side) { return *unitLength({0.05f * side, -1, 0.35f}); }

struct Segments {
    Vec3f upper;
    Vec3f lower;
};

// Elbow unseen: bend the two equal bones so the arm reaches the target, the elbow out and down.
std::optional<Segments> twoBoneReach(Vec2f shoulder, Vec2f target, float length, float side) {
    // The picture gives no depth for the target, so it is assumed to lie 0.7 bone lengths in front
    // of the shoulder.
    const Vec3f v{target.x - shoulder.x, target.y - shoulder.y, 0.7f * length};
    const auto dir = unitLength(v);
    if (!dir) return std::nullopt;
    // The upper limit stays just below two bone lengths, so a distant target still leaves the
    // elbow slightly bent.
    const float reach = std::clamp(std::sqrt(dot(v, v)), 0.2f * length, 1.98f * length);
    const Vec3f p = *unitLength({0.25f * side, -1, -0.2f});
    // Removes the part of p along the arm, leaving the elbow's direction at right angles to dir.
    // When the two are parallel nothing is left, hence the substitutes below.
    Vec3f b = p - dot(*dir, p) * *dir;
    if (dot(b, b) < 0.000001f) b = cross(*dir, {0, 0, 1});
    if (dot(b, b) < 0.000001f) b = {side, 0, 0};
    const Vec3f bend = unitLength(b).value_or(Vec3f{side, 0, 0});
    // Shoulder, elbow and target form an isosceles triangle, so the angle's cosine is half the
    // reach over one bone. With length 100 and a target 100 pixels sideways, reach is about 122
    // and the angle about 52 degrees.
    const float angle = std::acos(std::clamp(reach / (2 * length), -1.0f, 1.0f));
    const auto upper = unitLength(std::cos(angle) * *dir + std::sin(angle) * bend);
    if (!upper) return std::nullopt;
    // What remains from the elbow to the target once the upper arm is subtracted.
    const auto lower = unitLength(reach * *dir - length * *upper);
    if (!lower) return std::nullopt;
    return Segments{*upper, *lower};
}

}  // namespace

std::optional<Vec3f> unitLength(Vec3f v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Finite components can get here too, when their squares overflow to infinity or underflow to
    // zero.
    if (!std::isfinite(length) || length == 0) return std::nullopt;
    return Vec3f{v.x / length, v.y / length, v.z / length};
}

std::optional<Vec3f> segmentDirection(std::optional<Vec2f> a, std::optional<Vec2f> b, float length,
                                      float minDepthShare) {
    if (!a || !b) return std::nullopt;
    const Vec2f d{b->x - a->x, b->y - a->y};
    // Pythagoras gives the hidden depth: length 100 with 60 visible leaves 80. A segment seen
    // longer than length would put a negative number under the root, so it counts as 0 and the
    // minimum share applies.
    float z = std::sqrt(std::max(length * length - (d.x * d.x + d.y * d.y), 0.0f));
    z = std::max(z, length * minDepthShare);
    return unitLength({d.x, d.y, z});
}

std::optional<ArmTarget> armTarget(const std::optional<ArmPoints>& points, float shoulderWidth, float side) {
    if (!points || (!points->elbow && !points->wrist && !points->hand)) return std::nullopt;
    if (!std::isfinite(shoulderWidth) || shoulderWidth <= 0) return std::nullopt;
    const float length = 0.8f * shoulderWidth;
    Vec3f upper = segmentDirection(points->shoulder, points->elbow, length, 0.2f).value_or(restUpper(side));
    Vec3f lower = segmentDirection(points->elbow, points->wrist, length, 0.5f).value_or(restLower(side));
    if (!points->elbow && (points->wrist || points->hand)) {
        // The tracked wrist is preferred; the hand's own wrist point stands in for it.
        const Vec2f target = points->wrist ? *points->wrist : points->hand->wrist;
        if (const auto reach = twoBoneReach(points->shoulder, target, length, side)) {
            upper = reach->upper;
            lower = reach->lower;
        } else {
            upper = restUpper(side);
            lower = restLower(side);
        }
    }
    ArmTarget result;
    result.upper = upper;
    result.lower = lower;
    // Without a usable hand direction the hand continues the line of the forearm.
    result.hand = points->hand
                      ? segmentDirection(points->hand->wrist, points->hand->middleBase, 0.3f * shoulderWidth, 0)
                            .value_or(lower)
                      : lower;
    result.curl = points->hand ? points->hand->curl : defaultCurl;
    return result;
}

ArmTarget restArm(float side) {
    return {restUpper(side), restLower(side), restLower(side), defaultCurl};
}

}  // namespace tessora::figure
