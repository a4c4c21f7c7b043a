#pragma once
// The pose of a rigid head: roll about the frame's z axis, yaw about y, pitch about x, in radians;
// all 0 for an upright face looking into the camera. Frame coordinates: x right, y down, z away.
// Thread: a plain value.

#include "CharacterFace/FigureMath.h"

namespace tessora::figure {

struct HeadPose {
    float roll = 0;
    float yaw = 0;
    float pitch = 0;

    // Rz(roll) · Ry(yaw) · Rx(pitch) in 32-bit floats; a positive roll turns the head clockwise
    // on the frame.
    Mat3f rotation() const;
    // (roll, yaw, pitch) × 57.295784.
    Vec3f degrees() const;

    friend bool operator==(const HeadPose&, const HeadPose&) = default;
};

}  // namespace tessora::figure
