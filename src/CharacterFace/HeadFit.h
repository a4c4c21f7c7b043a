#pragma once
// Places a canonical head (33 weighted reference points, in centimetres) onto the face tracker's
// landmarks with a weighted similarity fit: the rotation is the orthogonal polar factor of the
// weighted cross-covariance, scale and translation come from the frame plane. Never fails: a
// degenerate or mirrored set gives the identity rotation, a vanishing spread the smallest scale.
// Thread: any; the table is built once on first use.

#include <cstdint>
#include <span>
#include <vector>

#include "CharacterFace/FigureMath.h"
#include "CharacterFace/HeadPose.h"

namespace tessora::figure {

struct HeadFit {
    HeadPose pose;
    Vec2f center;  // frame pixels where the canonical origin lies
    float scale = 1;  // frame pixels per centimetre of the canonical head

    struct CanonicalPoint {
        std::int64_t landmark;
        double weight;
        std::array<double, 3> point;  // frame orientation: (x, −y, −z) of the model's
    };
    static const std::vector<CanonicalPoint>& canonicalPoints();

    struct Solution {
        Mat3d rotation;
        double scale = 1;
        std::array<double, 2> translation{};
    };
    // The landmarks must hold every index of the table (478 from the tracker); fewer is a
    // programming error, checked in every build (stderr, abort).
    static Solution solve(std::span<const Vec3f> landmarks);
    static HeadFit fit(std::span<const Vec3f> landmarks);

    friend bool operator==(const HeadFit&, const HeadFit&) = default;
};

}  // namespace tessora::figure
