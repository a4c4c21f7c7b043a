/*
 * Compares the ring modulator's output with a sine computed alongside it, and checks that depth
 * blends between the dry and the modulated signal while the phase wraps within one cycle.
 */
#include "CharacterVoice/RingModulator.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace tessora {
namespace {

TEST(RingModulatorTest, ConstantsAreRoundedTowardZero) {
    // The float nearest to pi is 0x40490FDB; the constant has to be the one just below it.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(voicemath::pi), 0x40490FDAu);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(voicemath::twoPi), 0x40C90FDAu);
}

TEST(RingModulatorTest, DepthZeroPassesTheSignal) {
    RingModulator ring(55, 0.0f, 48000);
    for (int n = 0; n < 2000; ++n) {
        const float x = std::sin(0.01f * static_cast<float>(n));
        ASSERT_EQ(ring.process(x), x) << n;
    }
}

TEST(RingModulatorTest, DepthOneMultipliesWithTheSineFromPhaseZero) {
    // 1000 / 8000 = 0.125 is exact in binary, so the phase kept here cannot drift from the
    // modulator's, and exact comparison works over the five cycles.
    RingModulator ring(1000, 1.0f, 8000);
    EXPECT_EQ(ring.increment, 0.125f);
    float phase = 0;
    for (int n = 0; n < 40; ++n) {
        const float expected = 0.5f * std::sin(voicemath::twoPi * phase);
        ASSERT_EQ(ring.process(0.5f), expected) << n;
        phase += 0.125f;
        if (phase >= 1) phase -= 1;
    }
}

TEST(RingModulatorTest, PhaseStaysInOneCycle) {
    // 55 / 44100 is not exact, so rounding takes part in the roughly 124 wraps.
    RingModulator ring(55, 0.35f, 44100);
    for (int n = 0; n < 100000; ++n) {
        ring.process(1.0f);
        ASSERT_GE(ring.phase, 0.0f);
        ASSERT_LT(ring.phase, 1.0f);
    }
}

TEST(RingModulatorTest, PartialDepthMixesDryAndModulated) {
    RingModulator ring(55, 0.35f, 48000);
    // phase 0: the sine is 0, so only the dry share 1 - depth remains
    EXPECT_FLOAT_EQ(ring.process(1.0f), 0.65f);
}

}  // namespace
}  // namespace tessora
