/*
 * Converts between picture pixels and metres in front of the camera, which looks along −z with y
 * up. Everything rests on focalLength, and unproject and pixelsPerCentimetre are inverses in
 * depth.
 */
#include "CharacterRender/tracking/VirtualCamera.h"

#include <algorithm>
#include <cmath>

namespace tessora::figure {

VirtualCamera VirtualCamera::fromDegrees(std::int64_t width, std::int64_t height, float degrees) {
    return {width, height, degrees * pi / 180};
}

float VirtualCamera::focalLength() const { return float(height) / 2 / std::tan(verticalFOV / 2); }

Vec2f VirtualCamera::principalPoint() const { return {float(width) / 2, float(height) / 2}; }

Vec3f VirtualCamera::unproject(Vec2f center, float scale) const {
    const float f = focalLength();
    // Pixels over pixels per centimetre: f = 1000 and scale = 20 give 50 cm, so z = −0.5.
    const float distance = f / std::max(scale, 0.0001f);  // centimetres
    return {(center.x - float(width) / 2) / f * distance / 100, (center.y - float(height) / 2) / f * distance / -100,
            distance / -100};
}

Vec2f VirtualCamera::project(Vec3f p) const {
    const float f = focalLength();
    // A point beside or behind the camera gets a tiny positive depth, so the division keeps its
    // sign.
    const float depth = p.z >= -0.000001f ? 0.000001f : -p.z;
    return {float(width) / 2 + p.x / depth * f, float(height) / 2 - p.y / depth * f};
}

float VirtualCamera::pixelsPerCentimetre(float z) const { return focalLength() / std::max(-100 * z, 0.0001f); }

HeadAnchor VirtualCamera::anchor(const HeadPose& pose, Vec2f center, float scale) const {
    return {unproject(center, scale), figureRotation(pose)};
}

}  // namespace tessora::figure
