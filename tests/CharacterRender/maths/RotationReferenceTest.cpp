// The head's rotations against Eigen as an outside reference: the pose's matrix, the anchor's
// quaternion of S·R·S, the Hamilton product and inverse, the anchor transform's matrix, and the
// head fit's rotation against the polar factor of an SVD.

#include <gtest/gtest.h>

#include <random>

#include <Eigen/Geometry>
#include <Eigen/SVD>

#include "CharacterFace/HeadFit.h"
#include "CharacterRender/tracking/VirtualCamera.h"

namespace tessora::figure {
namespace {

// Compares the project's rotation code with the same quantities computed by Eigen. The helper here
// passes w first, as Eigen's constructor expects, although Eigen stores the coefficients as x, y,
// z, w. The first test checks pose, anchor, quaternion arithmetic and transform in one loop over
// random values; the second builds landmarks from a known linear map and compares the fit with a
// decomposition. Both draw from a generator with a fixed seed, so an added or removed draw changes
// the cases after it.
Eigen::Quaternionf eigenOf(Quatf q) { return Eigen::Quaternionf(q.w, q.x, q.y, q.z); }

TEST(RotationReference, AgreesWithEigenOnRandomPoses) {
    std::mt19937 rng(105);
    // Just inside ±π, so the angles cover nearly the full circle. The same range also supplies
    // quaternion components and positions below.
    std::uniform_real_distribution<float> angle(-3.1f, 3.1f);
    const auto camera = VirtualCamera::fromDegrees(1280, 720, 50);
    // S is a half turn about x and its own inverse, so S·R·S is again a rotation. It keeps the
    // pitch and reverses yaw and roll: a pure roll of 0.3 becomes one of -0.3.
    const Eigen::Matrix3f s = Eigen::Vector3f(1, -1, -1).asDiagonal();
    for (int i = 0; i < 500; ++i) {
        const HeadPose pose{angle(rng), angle(rng), angle(rng)};
        // Read from the right: pitch acts on a vector first, then yaw, then roll. Another order
        // gives another matrix as soon as two angles differ from zero.
        const Eigen::Matrix3f r = (Eigen::AngleAxisf(pose.roll, Eigen::Vector3f::UnitZ()) *
                                   Eigen::AngleAxisf(pose.yaw, Eigen::Vector3f::UnitY()) *
                                   Eigen::AngleAxisf(pose.pitch, Eigen::Vector3f::UnitX()))
                                      .toRotationMatrix();
        const Mat3f ours = pose.rotation();
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column) ASSERT_NEAR(ours.at(row, column), r(row, column), 1e-6f);

        const Eigen::Quaternionf expected(Eigen::Matrix3f(s * r * s));
        Eigen::Quaternionf q = eigenOf(camera.anchor(pose, {640, 360}, 10).rotation);
        // q and -q are the same rotation, but isApprox compares coefficients, so the sign is
        // aligned first.
        if (q.dot(expected) < 0) q.coeffs() = -q.coeffs();
        ASSERT_TRUE(q.coeffs().isApprox(expected.coeffs(), 1e-5f)) << i;

        // Eigen turns a quaternion into a matrix without normalising it, so the raw draws must be
        // brought to unit length before a serves as the anchor's rotation.
        const Quatf a = normalizedOrIdentity({angle(rng), angle(rng), angle(rng), angle(rng)});
        const Quatf b = normalizedOrIdentity({angle(rng), angle(rng), angle(rng), angle(rng)});
        const Eigen::Quaternionf product = eigenOf(a) * eigenOf(b);
        // No sign alignment here: the Hamilton product fixes the sign as well.
        const Quatf ab = multiply(a, b);
        ASSERT_TRUE(eigenOf(ab).coeffs().isApprox(product.coeffs(), 1e-5f));
        ASSERT_TRUE(eigenOf(inverse(a)).coeffs().isApprox(eigenOf(a).inverse().coeffs(), 1e-5f));

        const float scale = 0.5f + float(i) / 100;
        const HeadAnchor anchor{{angle(rng), angle(rng), angle(rng)}, a};
        const Mat4f m = anchor.transform(scale).matrix();
        // A point is scaled first, then turned, then moved, so the scale leaves the position in
        // the last column untouched.
        const Eigen::Matrix4f reference =
            (Eigen::Translation3f(anchor.position.x, anchor.position.y, anchor.position.z) * eigenOf(a) *
             Eigen::Scaling(scale))
                .matrix();
        // Mat4f is indexed column first: m.m[3][0] is the x position, which Eigen calls
        // reference(0, 3).
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                ASSERT_NEAR(m.m[std::size_t(column)][std::size_t(row)], reference(row, column), 1e-5f);
    }
}

// Landmarks that are a random well-conditioned linear map of the canonical head (singular values
// between 0.5 and 2, no mirror), shifted: the fit's rotation is the orthogonal polar factor U·Vᵀ of
// the weighted cross-covariance, which twelve halving steps reach to double precision.
TEST(RotationReference, HeadFitRotationIsThePolarFactorOfAnSvd) {
    std::mt19937 rng(112);
    std::uniform_real_distribution<double> angle(-3.1, 3.1), stretch(0.5, 2.0), shift(-300, 300);
    const auto rotation = [&] {
        return Eigen::Matrix3d(Eigen::AngleAxisd(angle(rng), Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(angle(rng), Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(angle(rng), Eigen::Vector3d::UnitX()));
    };
    const auto& table = HeadFit::canonicalPoints();
    for (int i = 0; i < 200; ++i) {
        // With stretches 0.5, 1 and 2 the singular values are 20, 40 and 80. They are positive and
        // both outer factors are proper rotations, so the determinant stays positive.
        const Eigen::Matrix3d map = 40 * rotation() *
                                    Eigen::Vector3d(stretch(rng), stretch(rng), stretch(rng)).asDiagonal() *
                                    rotation();
        const Eigen::Vector3d offset(shift(rng), shift(rng), shift(rng));
        // Landmarks the table does not name keep this filler; a fit that took them in would miss
        // the reference.
        std::vector<Vec3f> landmarks(478, Vec3f{1, 1, 1});
        for (const auto& p : table) {
            const Eigen::Vector3d l = map * Eigen::Vector3d(p.point[0], p.point[1], p.point[2]) + offset;
            landmarks[std::size_t(p.landmark)] = {float(l.x()), float(l.y()), float(l.z())};
        }
        // the weighted cross-covariance of the landmarks as stored (floats) and the model
        double w = 0;
        Eigen::Vector3d cm = Eigen::Vector3d::Zero(), cl = Eigen::Vector3d::Zero();
        // Reads the stored floats back instead of the exact l: near 300 neighbouring floats lie
        // about 3e-5 apart, far coarser than the 1e-9 demanded below.
        const auto landmark = [&](const HeadFit::CanonicalPoint& p) {
            const Vec3f& l = landmarks[std::size_t(p.landmark)];
            return Eigen::Vector3d(l.x, l.y, l.z);
        };
        for (const auto& p : table) {
            w += p.weight;
            cm += p.weight * Eigen::Vector3d(p.point[0], p.point[1], p.point[2]);
            cl += p.weight * landmark(p);
        }
        // Dividing by the sum means the weights need not add up to 1.
        cm /= w;
        cl /= w;
        Eigen::Matrix3d h = Eigen::Matrix3d::Zero();
        for (const auto& p : table)
            h += p.weight * (landmark(p) - cl) * (Eigen::Vector3d(p.point[0], p.point[1], p.point[2]) - cm).transpose();
        // With a negative determinant U·Vᵀ would be a mirror, which no rotation can equal.
        ASSERT_GT(h.determinant(), 0) << i;
        const Eigen::JacobiSVD<Eigen::Matrix3d> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
        // Singular vectors may flip their sign in pairs, but the product stays the same, so it can
        // serve as a reference.
        const Eigen::Matrix3d polar = svd.matrixU() * svd.matrixV().transpose();

        const Mat3d ours = HeadFit::solve(landmarks).rotation;
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column) ASSERT_NEAR(ours.at(row, column), polar(row, column), 1e-9) << i;
    }
}

}  // namespace
}  // namespace tessora::figure
