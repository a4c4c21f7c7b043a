#pragma once
// The pinhole camera that matches the camera picture: its pixel size and vertical field of view.
// It places the head in front of the camera from its centre and size in the picture (pixels,
// y down) and projects figure-frame points back. Divisions by a scale or depth are guarded.
// Thread: a plain value.

#include <cstdint>

#include "CharacterFace/FigureMath.h"
#include "CharacterFace/HeadPose.h"
#include "CharacterRender/tracking/HeadAnchor.h"

namespace tessora::figure {

struct VirtualCamera {
    std::int64_t width = 0;
    std::int64_t height = 0;
    float verticalFOV = 0;  // radians

    // degrees × 3.1415925 / 180
    static VirtualCamera fromDegrees(std::int64_t width, std::int64_t height, float degrees);

    float focalLength() const;  // pixels
    Vec2f principalPoint() const;
    // `scale` in pixels per centimetre of the head.
    Vec3f unproject(Vec2f center, float scale) const;
    Vec2f project(Vec3f position) const;
    float pixelsPerCentimetre(float z) const;
    HeadAnchor anchor(const HeadPose& pose, Vec2f center, float scale) const;

    friend bool operator==(const VirtualCamera&, const VirtualCamera&) = default;
};

}  // namespace tessora::figure
