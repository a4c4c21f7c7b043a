#pragma once
// Where the figure's head sits (metres, figure frame: camera at the origin looking along −z, y up)
// and how it is turned, with the quaternion helpers the head's rotation needs.
// Thread: a plain value.

#include "CharacterFace/FigureMath.h"
#include "CharacterFace/HeadPose.h"

namespace tessora::figure {

struct HeadAnchor {
    Vec3f position;
    Quatf rotation;

    // Scale (s, s, s), the rotation, the position as translation.
    Transform transform(float scale = 1) const;
    friend bool operator==(const HeadAnchor&, const HeadAnchor&) = default;
};

// The pose's rotation carried from the picture's axes (y down, z into the scene) into the figure
// frame as S · R · S, S = diag(1, −1, −1), as a unit quaternion; identity when it degenerates.
Quatf figureRotation(const HeadPose& pose);
// The standard conversion of a rotation matrix (trace ≥ 0, else the largest diagonal), at unit
// length; a zero or non-finite result is the identity.
Quatf quaternionOf(const Mat3f& m);
// q at unit length; the identity when q is zero or not finite.
Quatf normalizedOrIdentity(Quatf q);
// The Hamilton product a ⊗ b.
Quatf multiply(Quatf a, Quatf b);
// The conjugate divided by the squared length.
Quatf inverse(Quatf q);

}  // namespace tessora::figure
