/*
 * Converts a measured head rotation into a figure-frame quaternion and supplies the arithmetic to
 * combine such rotations. figureRotation() changes the axes on the matrix and hands it to
 * quaternionOf(), which ends in normalizedOrIdentity(), so bad input comes out as the identity
 * instead of spreading NaN.
 */
#include "CharacterRender/tracking/HeadAnchor.h"

#include <cmath>

namespace tessora::figure {

Transform HeadAnchor::transform(float scale) const { return {{scale, scale, scale}, rotation, position}; }

Quatf normalizedOrIdentity(Quatf q) {
    const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (!std::isfinite(length) || length == 0) return {};
    return {q.x / length, q.y / length, q.z / length, q.w / length};
}

Quatf quaternionOf(const Mat3f& m) {
    const float m00 = m.at(0, 0), m11 = m.at(1, 1), m22 = m.at(2, 2);
    const float trace = m00 + m11 + m22;
    Quatf q;
    // Each branch divides by s, and the choice keeps s at 2 or more for a true rotation. A half
    // turn about x, diag(1, −1, −1), has trace −1 and takes the second branch: s = 4 and q = (1,
    // 0, 0, 0).
    if (trace >= 0) {
        const float s = std::sqrt(trace + 1) * 2;
        q = {(m.at(2, 1) - m.at(1, 2)) / s, (m.at(0, 2) - m.at(2, 0)) / s, (m.at(1, 0) - m.at(0, 1)) / s, 0.25f * s};
    } else if (m00 > m11 && m00 > m22) {
        const float s = std::sqrt(1 + m00 - m11 - m22) * 2;
        q = {0.25f * s, (m.at(0, 1) + m.at(1, 0)) / s, (m.at(0, 2) + m.at(2, 0)) / s, (m.at(2, 1) - m.at(1, 2)) / s};
    } else if (m11 > m22) {
        const float s = std::sqrt(1 + m11 - m00 - m22) * 2;
        q = {(m.at(0, 1) + m.at(1, 0)) / s, 0.25f * s, (m.at(1, 2) + m.at(2, 1)) / s, (m.at(0, 2) - m.at(2, 0)) / s};
    } else {
        const float s = std::sqrt(1 + m22 - m00 - m11) * 2;
        q = {(m.at(0, 2) + m.at(2, 0)) / s, (m.at(1, 2) + m.at(2, 1)) / s, 0.25f * s, (m.at(1, 0) - m.at(0, 1)) / s};
    }
    return normalizedOrIdentity(q);
}

Quatf figureRotation(const HeadPose& pose) {
    const Mat3f r = pose.rotation();
    // Entries that link x with y or z change sign, the others keep theirs. Turns about x therefore
    // keep their sense, while those about y and z reverse.
    static constexpr float sign[3] = {1, -1, -1};
    Mat3f m;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            m.at(row, column) = r.at(row, column) * (sign[row] * sign[column]);
    return quaternionOf(m);
}

// The order matters: the product turns by b first, then by a.
Quatf multiply(Quatf a, Quatf b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

Quatf inverse(Quatf q) {
    // q must not be zero, or this divides by zero; it need not be of unit length.
    const float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    return {-q.x / n, -q.y / n, -q.z / n, q.w / n};
}

}  // namespace tessora::figure
