/*
 * Checks a feedback comb filter built on a ring buffer: how its length follows from the delay, how
 * dry and delayed signal are mixed, and what a reset clears. Low sample rates keep the line at a
 * few samples, so echoes can be checked by index.
 */
#include "CharacterVoice/CombFilter.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessora {
namespace {

TEST(CombFilterTest, DelayIsWholeSamplesAndAtLeastOne) {
    struct Case {
        double delayMs;
        double fs;
        std::int64_t size;
    };
    // The length is truncated: 2.9 ms at 44.1 kHz are 127.89 samples and give 127. Below one
    // sample it is raised to 1, so the line has at least one slot.
    const Case cases[] = {{6.0, 48000, 288}, {1.3, 48000, 62}, {2.9, 44100, 127}, {0.01, 48000, 1},
                          {0, 48000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delayMs);
        CombFilter comb(c.delayMs, 0.5f, 0.5f, c.fs);
        EXPECT_EQ(comb.size, c.size);
        EXPECT_EQ(comb.index, 0);
        for (std::int64_t i = 0; i < comb.size; ++i) ASSERT_EQ(comb.buffer[i], 0.0f);
    }
}

TEST(CombFilterTest, FeedbackZeroPassesTheInputWhateverTheMix) {
    for (const float mix : {0.0f, 0.25f, 0.4f, 1.0f}) {
        SCOPED_TRACE(mix);
        CombFilter comb(1.0, 0.0f, mix, 8000);
        for (int n = 0; n < 100; ++n) {
            const float x = 0.01f * static_cast<float>(n % 17) - 0.08f;
            ASSERT_FLOAT_EQ(comb.process(x), x) << n;
        }
    }
}

TEST(CombFilterTest, ImpulseEchoesEverySizeSamplesThroughTheFeedback) {
    const float feedback = 0.5f;
    const float mix = 0.4f;
    // 1 ms at 4000 Hz: four samples
    CombFilter comb(1.0, feedback, mix, 4000);
    std::vector<float> out;
    for (int n = 0; n < 13; ++n) out.push_back(comb.process(n == 0 ? 1.0f : 0.0f));
    // The wet path is scaled by 1 − feedback: 0.6 + 0.5 · 0.4 = 0.8 at once, then 0.1, 0.05 and
    // 0.025 as the echo halves per round.
    EXPECT_FLOAT_EQ(out[0], (1 - mix) + (1 - feedback) * mix);
    EXPECT_FLOAT_EQ(out[4], (1 - feedback) * mix * feedback);
    EXPECT_FLOAT_EQ(out[8], (1 - feedback) * mix * feedback * feedback);
    EXPECT_FLOAT_EQ(out[12], (1 - feedback) * mix * feedback * feedback * feedback);
    for (const int n : {1, 2, 3, 5, 6, 7, 9, 10, 11}) EXPECT_EQ(out[n], 0.0f) << n;
}

TEST(CombFilterTest, ResetZeroesTheLine) {
    CombFilter comb(1.0, 0.5f, 0.5f, 4000);
    comb.process(1.0f);
    comb.process(0.5f);
    comb.reset();
    EXPECT_EQ(comb.index, 0);
    for (std::int64_t i = 0; i < comb.size; ++i) EXPECT_EQ(comb.buffer[i], 0.0f);
    // Eight zeros go round the four-sample line twice, so a leftover in a slot would show up.
    for (int n = 0; n < 8; ++n) EXPECT_EQ(comb.process(0.0f), 0.0f);
}

}  // namespace
}  // namespace tessora
