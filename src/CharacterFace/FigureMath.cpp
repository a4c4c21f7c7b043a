/*
 * Expands a scale, rotation and translation into one column-major matrix.
 */
#include "CharacterFace/FigureMath.h"

namespace tessora::figure {

Mat4f Transform::matrix() const {
    const float x = rotation.x, y = rotation.y, z = rotation.z, w = rotation.w;
    // Each braced triple is a column, not a row. The formula holds for unit quaternions; nothing
    // here normalises.
    const float r[3][3] = {
        {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
        {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
        {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)},
    };
    const float s[3] = {scale.x, scale.y, scale.z};
    Mat4f out;
    // Scaling whole columns applies the scale before the rotation, along the unrotated axes.
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) out.m[std::size_t(c)][std::size_t(row)] = r[c][row] * s[c];
    out.m[3] = {translation.x, translation.y, translation.z, 1};
    return out;
}

}  // namespace tessora::figure
