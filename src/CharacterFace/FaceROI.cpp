/*
 * Derives the crop square from the landmarks: their bounding box gives centre and side, two eye
 * points give the tilt, and depth is ignored.
 */
#include "CharacterFace/FaceROI.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tessora::figure {

FaceROI FaceROI::around(std::span<const Vec3f> landmarks, float scale) {
    if (landmarks.size() < 264) {
        std::fprintf(stderr, "FaceROI: %zu Landmarken, mindestens 264 nötig\n", landmarks.size());
        std::abort();
    }
    float minX = landmarks[0].x, maxX = minX, minY = landmarks[0].y, maxY = minY;
    for (const Vec3f& p : landmarks) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    const float dx = landmarks[263].x - landmarks[33].x;
    const float dy = landmarks[263].y - landmarks[33].y;
    // A box of 80 × 100 with scale 1.5 gives side 150; an eye line with dx = dy = 50 gives a
    // rotation of +π/4.
    return FaceROI{{(minX + maxX) / 2, (minY + maxY) / 2},
                   scale * std::max(maxX - minX, maxY - minY),
                   -std::atan2(-dy, dx)};
}

}  // namespace tessora::figure
