// The head's rotations against Eigen as an outside reference: the pose's matrix, the anchor's
// quaternion of S·R·S, the Hamilton product and inverse, and the anchor transform's matrix.

#include <gtest/gtest.h>

#include <random>

#include <Eigen/Geometry>

#include "CharacterRender/tracking/VirtualCamera.h"

namespace tessora::figure {
namespace {

Eigen::Quaternionf eigenOf(Quatf q) { return Eigen::Quaternionf(q.w, q.x, q.y, q.z); }

TEST(RotationReference, AgreesWithEigenOnRandomPoses) {
    std::mt19937 rng(105);
    std::uniform_real_distribution<float> angle(-3.1f, 3.1f);
    const auto camera = VirtualCamera::fromDegrees(1280, 720, 50);
    const Eigen::Matrix3f s = Eigen::Vector3f(1, -1, -1).asDiagonal();
    for (int i = 0; i < 500; ++i) {
        const HeadPose pose{angle(rng), angle(rng), angle(rng)};
        const Eigen::Matrix3f r = (Eigen::AngleAxisf(pose.roll, Eigen::Vector3f::UnitZ()) *
                                   Eigen::AngleAxisf(pose.yaw, Eigen::Vector3f::UnitY()) *
                                   Eigen::AngleAxisf(pose.pitch, Eigen::Vector3f::UnitX()))
                                      .toRotationMatrix();
        const Mat3f ours = pose.rotation();
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column) ASSERT_NEAR(ours.at(row, column), r(row, column), 1e-6f);

        const Eigen::Quaternionf expected(Eigen::Matrix3f(s * r * s));
        Eigen::Quaternionf q = eigenOf(camera.anchor(pose, {640, 360}, 10).rotation);
        if (q.dot(expected) < 0) q.coeffs() = -q.coeffs();
        ASSERT_TRUE(q.coeffs().isApprox(expected.coeffs(), 1e-5f)) << i;

        const Quatf a = normalizedOrIdentity({angle(rng), angle(rng), angle(rng), angle(rng)});
        const Quatf b = normalizedOrIdentity({angle(rng), angle(rng), angle(rng), angle(rng)});
        const Eigen::Quaternionf product = eigenOf(a) * eigenOf(b);
        const Quatf ab = multiply(a, b);
        ASSERT_TRUE(eigenOf(ab).coeffs().isApprox(product.coeffs(), 1e-5f));
        ASSERT_TRUE(eigenOf(inverse(a)).coeffs().isApprox(eigenOf(a).inverse().coeffs(), 1e-5f));

        const float scale = 0.5f + float(i) / 100;
        const HeadAnchor anchor{{angle(rng), angle(rng), angle(rng)}, a};
        const Mat4f m = anchor.transform(scale).matrix();
        const Eigen::Matrix4f reference =
            (Eigen::Translation3f(anchor.position.x, anchor.position.y, anchor.position.z) * eigenOf(a) *
             Eigen::Scaling(scale))
                .matrix();
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                ASSERT_NEAR(m.m[std::size_t(column)][std::size_t(row)], reference(row, column), 1e-5f);
    }
}

}  // namespace
}  // namespace tessora::figure
