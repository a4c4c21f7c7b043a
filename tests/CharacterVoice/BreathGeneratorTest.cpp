/*
 * Follows a breath-noise generator sample by sample through its cycle of inhale, gap, exhale and
 * rest. next takes a speaking flag and the length of the silence so far; once the silence reaches
 * the start delay a cycle opens, and in lasting silence the cycles follow on from one another.
 * Speech fades a running cycle out. The tests supply the silence count themselves, so they can
 * open a cycle at once by starting it at 33600.
 */
#include "CharacterVoice/BreathGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tessora {
namespace {

// 3.7 s at 48 kHz, one short: 1.15 s is 55199.99… samples in double and truncates to 55199
constexpr std::int64_t cycle48k = 177599;

TEST(BreathGeneratorTest, PhasesAreWholeSamplesAtTheRate) {
    struct Case {
        double fs;
        std::int64_t start, inhale, gap, exhale, rest;
    };
    // At 48 kHz the 700 ms of silence are 33600 samples, and inhale, gap and rest last 0.95, 0.2
    // and 1.4 s. Products are truncated, not rounded: 1.4 s at 44.1 kHz is 61740 on paper but
    // comes out as 61739.
    const Case cases[] = {{48000, 33600, 45600, 9600, 55199, 67200},
                          {44100, 30870, 41895, 8820, 50714, 61739},
                          {16000, 11200, 15200, 3200, 18400, 22400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fs);
        const BreathGenerator breath(-27, 700, c.fs);
        EXPECT_EQ(breath.startAfterSilence, c.start);
        EXPECT_EQ(breath.inhale, c.inhale);
        EXPECT_EQ(breath.gap, c.gap);
        EXPECT_EQ(breath.exhale, c.exhale);
        EXPECT_EQ(breath.rest, c.rest);
        EXPECT_FALSE(breath.isActive());
        EXPECT_EQ(breath.fade, 1.0f);
        EXPECT_EQ(breath.noise.state, 0x12345678u);
        EXPECT_EQ(breath.level, std::pow(10.0f, -27.0f / 20.0f));
    }
}

TEST(BreathGeneratorTest, StartsAfterTheSilenceAndRepeatsEveryCycle) {
    BreathGenerator breath(-27, 700, 48000);
    std::int64_t firstNonZero = -1;
    std::int64_t silent = 0;
    std::vector<std::int64_t> starts;
    // Ends one call before a fourth cycle would open, so exactly three starts are expected.
    for (std::int64_t n = 0; n < 33600 + 3 * cycle48k - 1; ++n) {
        ++silent;
        const bool wasActive = breath.isActive();
        const float y = breath.next(false, silent);
        if (!wasActive && breath.isActive()) starts.push_back(silent);
        if (y != 0 && firstNonZero < 0) firstNonZero = silent;
        if (silent < 33600) {
            ASSERT_EQ(y, 0.0f) << silent;
        }
    }
    // the cycle opens at silence 33600 with a zero sample (the envelope starts at 0)
    EXPECT_EQ(firstNonZero, 33601);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0], 33600);
    EXPECT_EQ(starts[1], 33600 + cycle48k);
    EXPECT_EQ(starts[2], 33600 + 2 * cycle48k);
}

TEST(BreathGeneratorTest, SilentWhileSpeakingOrTooShortASilence) {
    BreathGenerator breath(-27, 700, 48000);
    for (std::int64_t n = 0; n < 100000; ++n) {
        // The speaking flag outweighs even a long silence count; 33599 in the next call is one
        // sample short of the start.
        ASSERT_EQ(breath.next(true, 1000000), 0.0f);
        ASSERT_EQ(breath.next(false, 33599), 0.0f);
    }
    EXPECT_FALSE(breath.isActive());
}

TEST(BreathGeneratorTest, SpeechDuringACycleFadesItOutWithinThirtyMilliseconds) {
    // speech in the inhale, the gap and the exhale
    for (const std::int64_t into : {std::int64_t{20000}, std::int64_t{50000}, std::int64_t{80000}}) {
        // At 48 kHz the inhale ends at 45600 and the gap at 55200, so the three offsets land one
        // in each phase.
        SCOPED_TRACE(into);
        BreathGenerator breath(-27, 700, 48000);
        for (std::int64_t n = 0; n <= into; ++n) breath.next(false, 33600 + n);
        ASSERT_TRUE(breath.isActive());
        std::int64_t last = -1;
        for (std::int64_t n = 0; n < 48000; ++n) {
            if (breath.next(true, 0) != 0) last = n;
            if (!breath.isActive()) {
                // 30 ms at 48 kHz, give or take the float steps of the fade
                EXPECT_LE(n, 1441);
                break;
            }
        }
        EXPECT_FALSE(breath.isActive());
        EXPECT_LT(last, 1441);
        // and it does not come back while the speaker talks
        for (std::int64_t n = 0; n < 10000; ++n) ASSERT_EQ(breath.next(true, 0), 0.0f);
    }
}

TEST(BreathGeneratorTest, StaysWithinItsLevel) {
    BreathGenerator breath(-27, 700, 48000);
    float peak = 0;
    for (std::int64_t n = 0; n < cycle48k; ++n) peak = std::max(peak, std::fabs(breath.next(false, 33600 + n)));
    // The lower bound keeps a silent generator from passing; the upper one is loose, about eleven
    // times the level of 0.045.
    EXPECT_GT(peak, 0.001f);
    EXPECT_LT(peak, 0.5f);
}

}  // namespace
}  // namespace tessora
