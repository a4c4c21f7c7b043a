/*
 * Pins the soft clipper's scaling, in which norm = 1 / tanh(drive) maps full scale onto itself,
 * and the lower bound on drive that keeps norm finite.
 */
#include "CharacterVoice/SoftClipper.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessora {
namespace {

TEST(SoftClipperTest, UnitInputStaysUnitAndLargeInputApproachesNorm) {
    for (const float drive : {1.0f, 1.6f, 2.0f, 3.0f}) {
        SCOPED_TRACE(drive);
        const SoftClipper clipper(drive);
        EXPECT_EQ(clipper.norm, 1.0f / std::tanh(drive));
        EXPECT_NEAR(clipper.process(1.0f), 1.0f, 1e-6f);
        EXPECT_NEAR(clipper.process(-1.0f), -1.0f, 1e-6f);
        // Inputs beyond 1 may come out above 1, up to norm, which is about 1.313 at drive 1, so
        // the clipper alone is no limiter.
        EXPECT_NEAR(clipper.process(100.0f), clipper.norm, 1e-6f);
        EXPECT_EQ(clipper.process(0.0f), 0.0f);
    }
}

TEST(SoftClipperTest, SmallSignalsGainNorm) {
    // drive 1: 1/tanh(1) ≈ 1.313 for small signals
    const SoftClipper clipper(1.0f);
    EXPECT_NEAR(clipper.process(0.001f) / 0.001f, 1.3130353f, 1e-4f);
}

TEST(SoftClipperTest, DriveBelowTheMinimumBehavesLikeIt) {
    for (const float drive : {0.0f, -2.0f, 0.005f}) {
        SCOPED_TRACE(drive);
        const SoftClipper clipper(drive);
        EXPECT_EQ(clipper.drive, 0.01f);
        // Without the minimum, drive 0 would give 1 / tanh(0), which is infinite.
        EXPECT_EQ(clipper.norm, SoftClipper(0.01f).norm);
        EXPECT_TRUE(std::isfinite(clipper.process(0.5f)));
    }
}

}  // namespace
}  // namespace tessora
