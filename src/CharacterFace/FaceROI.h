#pragma once
// A rotated square of a frame around the face: its centre and side in pixels and its rotation,
// the eye line as its x axis. Thread: a plain value.

#include <span>

#include "CharacterFace/FigureMath.h"

namespace tessora::figure {

struct FaceROI {
    Vec2f center;
    float size = 0;
    float rotation = 0;  // x axis along (cos, sin), y axis along (−sin, cos)

    // Around all points, `scale` times their larger extent, turned by the line from point 33 to
    // point 263 (the outer eye corners). Fewer than 264 points is a programming error, checked
    // in every build (stderr, abort).
    static FaceROI around(std::span<const Vec3f> landmarks, float scale);

    friend bool operator==(const FaceROI&, const FaceROI&) = default;
};

}  // namespace tessora::figure
