/*
 * Pins down a bit crusher that rounds samples to a power-of-two grid and repeats the result for a
 * set number of samples, covering its clamped settings, the grid together with the hold, and
 * rounding at exact halves.
 */
#include "CharacterVoice/BitCrusher.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessora {
namespace {

TEST(BitCrusherTest, LevelsAndHoldAreClamped) {
    struct Case {
        std::int64_t bits;
        std::int64_t hold;
        float levels;
        std::int64_t effectiveHold;
    };
    // Levels are 2^(bits − 1) with a floor of 2: 10 bits give 512, while 1 bit would give 1 and is
    // raised to 2. A hold below 1 becomes 1.
    const Case cases[] = {{10, 2, 512, 2}, {12, 1, 2048, 1}, {3, 1, 4, 1}, {2, 0, 2, 1},
                          {1, -3, 2, 1},  {0, 5, 2, 5},      {-7, 1, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const BitCrusher crusher(c.bits, c.hold);
        EXPECT_EQ(crusher.levels, c.levels);
        EXPECT_EQ(crusher.hold, c.effectiveHold);
        EXPECT_EQ(crusher.counter, 0);
        EXPECT_EQ(crusher.held, 0.0f);
    }
}

TEST(BitCrusherTest, TenBitsHoldTwoGivesPairsOfMultiplesOf512ths) {
    BitCrusher crusher(10, 2);
    float previous = 0;
    for (int n = 0; n < 400; ++n) {
        const float x = 0.9f * std::sin(0.037f * static_cast<float>(n));
        const float y = crusher.process(x);
        // Multiplying by a power of two is exact in float, so an output on the grid gives a whole
        // number without any tolerance.
        const float steps = y * 512;
        ASSERT_EQ(steps, std::round(steps)) << n;
        if (n % 2 == 0) {
            ASSERT_EQ(y, std::round(x * 512) / 512) << n;
        } else {
            ASSERT_EQ(y, previous) << n;
        }
        previous = y;
    }
}

TEST(BitCrusherTest, HalvesRoundAwayFromZero) {
    struct Case {
        float x;
        float y;
    };
    // two levels: steps of 0.5
    const Case cases[] = {{0.25f, 0.5f}, {-0.25f, -0.5f}, {0.24f, 0.0f}, {0.75f, 1.0f}, {-0.75f, -1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        BitCrusher crusher(2, 1);
        EXPECT_EQ(crusher.process(c.x), c.y);
    }
}

}  // namespace
}  // namespace tessora
