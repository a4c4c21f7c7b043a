/*
 * Checks a compressor that follows the signal level with separate attack and release smoothing,
 * turns down what lies above the threshold by the ratio and then applies a makeup gain. Settings
 * come in dB and milliseconds, and the tests work out the expected factors and levels by formula.
 */
#include "CharacterVoice/Compressor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessora {
namespace {

TEST(CompressorTest, TimeConstantsAreOnePoleCoefficients) {
    const Compressor compressor(-20, 3, 3, 120, 0, 48000);
    // 3 ms at 48 kHz are 144 samples and 120 ms are 5760; the coefficient is exp(−1 / samples).
    EXPECT_EQ(compressor.attack, static_cast<float>(std::exp(-1.0 / 144.0)));
    EXPECT_EQ(compressor.release, static_cast<float>(std::exp(-1.0 / 5760.0)));
    EXPECT_EQ(compressor.threshold, std::pow(10.0f, -1.0f));
    EXPECT_EQ(compressor.makeup, 1.0f);
    EXPECT_EQ(compressor.envelope, 0.0f);
}

TEST(CompressorTest, BelowTheThresholdOnlyTheMakeupApplies) {
    for (const float makeupDB : {0.0f, 6.0f, -3.0f}) {
        SCOPED_TRACE(makeupDB);
        Compressor compressor(-20, 4, 3, 120, makeupDB, 48000);
        for (int n = 0; n < 4800; ++n) {
            // The peak of 0.09 stays under the −20 dB threshold of 0.1, so the gain before makeup
            // has to be exactly 1.
            const float x = 0.09f * std::sin(0.05f * static_cast<float>(n));
            ASSERT_EQ(compressor.process(x), x * 1.0f * compressor.makeup) << n;
            ASSERT_LE(compressor.envelope, compressor.threshold);
        }
    }
}

TEST(CompressorTest, ASteadyLevelAboveTheThresholdIsReducedByTheRatio) {
    struct Case {
        float thresholdDB;
        float ratio;
        float level;
    };
    const Case cases[] = {{-20, 3, 0.5f}, {-26, 6, 0.8f}, {-18, 3, 0.2f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        Compressor compressor(c.thresholdDB, c.ratio, 3, 120, 0, 48000);
        float y = 0;
        // One second is over 300 attack times, so the envelope has settled. With −20 dB, ratio 3
        // and level 0.5 the output nears 0.1 · 5^(1/3) ≈ 0.171.
        for (int n = 0; n < 48000; ++n) y = compressor.process(c.level);
        const float threshold = std::pow(10.0f, c.thresholdDB / 20);
        // above the threshold every dB of input gives 1/ratio dB of output
        const float expected = threshold * std::pow(c.level / threshold, 1 / c.ratio);
        EXPECT_NEAR(y, expected, expected * 1e-4f);
    }
}

}  // namespace
}  // namespace tessora
