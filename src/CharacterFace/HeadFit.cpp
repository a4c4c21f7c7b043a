/*
 * Estimates the head's pose by fitting a fixed set of weighted model points to the tracked
 * landmarks. solve centres both sets, takes the rotation from their 3D correlation, then derives
 * scale and shift from x and y alone, each step building on the one before. fit calls solve and
 * reduces its matrix to three angles, narrowing the results to float.
 */
#include "CharacterFace/HeadFit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tessora::figure {

namespace {

// The smallest positive double, a floor that keeps divisors from being zero.
constexpr double tiny = 5e-324;

using M = std::array<std::array<double, 3>, 3>;  // [row][column] for the arithmetic here

double det(const M& a) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// (A⁻¹)ᵀ, the cofactor matrix divided by the determinant.
M inverseTransposed(const M& a) {
    // Needs a non-zero determinant; solve enters its iteration only with a positive one.
    const double d = det(a);
    M c;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            // Cyclic indices supply the cofactor signs by themselves: r = 0, k = 1 gives a[1][2] ·
            // a[2][0] − a[1][0] · a[2][2], already negated.
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, k1 = (k + 1) % 3, k2 = (k + 2) % 3;
            c[r][k] = (a[r1][k1] * a[r2][k2] - a[r1][k2] * a[r2][k1]) / d;
        }
    return c;
}

}  // namespace

const std::vector<HeadFit::CanonicalPoint>& HeadFit::canonicalPoints() {
    static const std::vector<CanonicalPoint> table = [] {
        // landmark, weight, x, y, z as the canonical face model gives them (y up, z to the viewer)
        const struct {
            std::int64_t landmark;
            double weight, x, y, z;
        } rows[] = {
            {4, 0.0709099397, 0, -0.46317, 7.58658},       {6, 0.0321001448, 0, 2.47325, 5.78863},
            {10, 0.00844655093, 0, 8.26178, 4.48153},      {33, 0.0587241687, -4.44586, 2.66399, 3.17342},
            {54, 0.00766708003, -6.27933, 6.61543, 1.42585}, {67, 0.00907805935, -3.52396, 8.00598, 3.72916},
            {117, 0.00979193766, -5.25866, 0.945811, 2.97431}, {119, 0.0145653682, -3.30068, 0.861641, 3.87278},
            {121, 0.0185913611, -1.82073, 1.46795, 4.22412}, {127, 0.00519799441, -7.74309, 2.365, -2.00517},
            {129, 0.120625205, -1.78579, -0.978284, 4.85047}, {132, 0.00556001859, -7.2709, -2.89092, -2.25245},
            {133, 0.0532861836, -1.85643, 2.58524, 3.7579}, {136, 0.0668904558, -5.08528, -7.17859, 0.714711},
            {143, 0.0148165477, -6.40757, 2.23602, 1.56084}, {147, 0.0142628336, -6.23488, -1.94443, 1.66354},
            {198, 0.0254621916, -1.24681, 0.230297, 5.68104}, {205, 0.0472522788, -3.83293, -1.53733, 4.13773},
            {263, 0.0587241687, 4.44586, 2.66399, 3.17342}, {284, 0.00766708003, 6.27933, 6.61543, 1.42585},
            {297, 0.00907805935, 3.52396, 8.00598, 3.72916}, {346, 0.00979193766, 5.25866, 0.945811, 2.97431},
            {348, 0.0145653682, 3.30068, 0.861641, 3.87278}, {350, 0.0185913611, 1.82073, 1.46795, 4.22412},
            {356, 0.00519799441, 7.74309, 2.365, -2.00517}, {358, 0.120625205, 1.78579, -0.978284, 4.85047},
            {361, 0.00556001859, 7.2709, -2.89092, -2.25245}, {362, 0.0532861836, 1.85643, 2.58524, 3.7579},
            {365, 0.0668904558, 5.08528, -7.17859, 0.714711}, {372, 0.0148165477, 6.40757, 2.23602, 1.56084},
            {376, 0.0142628336, 6.23488, -1.94443, 1.66354}, {420, 0.0254621916, 1.24681, 0.230297, 5.68104},
            {425, 0.0472522788, 3.83293, -1.53733, 4.13773},
        };
        std::vector<CanonicalPoint> out;
        // Flips to y down and z away from the viewer. Negating both axes is a half turn about x,
        // not a mirroring, so a proper rotation can still align the points. Landmark 4 becomes (0,
        // 0.46317, −7.58658).
        for (const auto& r : rows) out.push_back({r.landmark, r.weight, {r.x, -r.y, -r.z}});
        return out;
    }();
    return table;
}

HeadFit::Solution HeadFit::solve(std::span<const Vec3f> landmarks) {
    const auto& table = canonicalPoints();
    // 425 is the highest landmark index in the table.
    if (landmarks.size() <= 425) {
        std::fprintf(stderr, "HeadFit: %zu Landmarken, mindestens 426 nötig\n", landmarks.size());
        std::abort();
    }
    const auto at = [&](const CanonicalPoint& p) {
        const Vec3f& l = landmarks[std::size_t(p.landmark)];
        return std::array<double, 3>{double(l.x), double(l.y), double(l.z)};
    };
    double W = 0;
    std::array<double, 3> cm{}, cl{};
    for (const auto& p : table) {
        const auto l = at(p);
        W += p.weight;
        for (int k = 0; k < 3; ++k) {
            cm[k] += p.weight * p.point[k];
            cl[k] += p.weight * l[k];
        }
    }
    // Dividing by W makes these weighted means, so the weights need not add up to 1.
    for (int k = 0; k < 3; ++k) {
        cm[k] /= W;
        cl[k] /= W;
    }
    M H{};
    for (const auto& p : table) {
        const auto l = at(p);
        // Rows follow the landmarks and columns the model, so the rotation drawn from H turns
        // model points into landmark directions; swapping them would give its inverse.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) H[r][c] += p.weight * (l[r] - cl[r]) * (p.point[c] - cm[c]);
    }
    M R{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    // A zero, negative or NaN determinant, as mirrored landmarks give for negative, keeps the
    // identity: the iteration below would divide by zero or settle on a reflection.
    if (det(H) > 0) {
        double squares = 0;
        for (const auto& row : H)
            for (const double v : row) squares += v * v;
        // Dividing by the root of the summed squares brings every singular value to at most 1, so
        // the fixed number of steps does not depend on the landmarks' pixel size.
        const double norm = std::sqrt(std::max(squares, tiny));
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) R[r][c] = H[r][c] / norm;
        // Averaging a matrix with its inverse transpose drives each singular value towards 1 and
        // leaves the rotation part: 0.5 goes to 1.25, 1.025, then about 1.0003. There is no
        // convergence test, just twelve steps.
        for (int i = 0; i < 12; ++i) {
            // Taken from the whole of R before any element changes; updating in place would mix
            // old and new values.
            const M inv = inverseTransposed(R);
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) R[r][c] = 0.5 * (R[r][c] + inv[r][c]);
        }
    }
    const auto rotate = [&](const std::array<double, 3>& v) {
        std::array<double, 3> out{};
        for (int r = 0; r < 3; ++r) out[r] = R[r][0] * v[0] + R[r][1] * v[1] + R[r][2] * v[2];
        return out;
    };
    double num = 0, den = 0;
    for (const auto& p : table) {
        const auto l = at(p);
        const auto q = rotate({p.point[0] - cm[0], p.point[1] - cm[1], p.point[2] - cm[2]});
        // Least-squares scale over x and y; depth has no say. Landmarks exactly twice as far out
        // as the rotated model points give num = 2 · den, so s = 2.
        den += p.weight * (q[0] * q[0] + q[1] * q[1]);
        num += p.weight * ((l[0] - cl[0]) * q[0] + (l[1] - cl[1]) * q[1]);
    }
    double s = num / (den <= tiny ? tiny : den);
    // Keeps the scale positive when the sums give zero or a negative value.
    if (s < 0.000001) s = 0.000001;
    const auto rcm = rotate(cm);
    Solution solution;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) solution.rotation.at(r, c) = R[r][c];
    solution.scale = s;
    // Puts the model's rotated and scaled centroid onto the landmarks' centroid: cl = 300, s = 20
    // and rcm = 0.5 give 290.
    solution.translation = {cl[0] - s * rcm[0], cl[1] - s * rcm[1]};
    return solution;
}

HeadFit HeadFit::fit(std::span<const Vec3f> landmarks) {
    const Solution s = solve(landmarks);
    const Mat3d& R = s.rotation;
    // The angles read R as roll about z times yaw about y times pitch about x, which makes R(2, 0)
    // equal to −sin(yaw).
    const double roll = std::atan2(R.at(1, 0), R.at(0, 0));
    const double sinYaw = -R.at(2, 0);
    // Rounding can push the sine slightly past ±1, where asin returns NaN; such values become
    // ±π/2.
    const double yaw = sinYaw >= 1 ? std::asin(1.0) : sinYaw <= -1 ? std::asin(-1.0) : std::asin(sinYaw);
    const double pitch = std::atan2(R.at(2, 1), R.at(2, 2));
    return HeadFit{{float(roll), float(yaw), float(pitch)},
                   {float(s.translation[0]), float(s.translation[1])},
                   float(s.scale)};
}

}  // namespace tessora::figure
