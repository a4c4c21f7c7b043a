/*
 * Checks the pitch shifter's sizes, its delay line and the pitch it produces, by reading its
 * fields as well as its output. The tests build a new shifter per case, because process() moves a
 * write index and a phase that later samples depend on. At zero semitones that state must not move
 * at all.
 */
#include "CharacterVoice/PitchShifter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tessora {
namespace {

// The latency is half the window, and the buffer must hold the longest delay, window + 1, not just
// the window. So 30 ms at 48000 Hz gives 1440 samples, latency 720 and buffer 2048, while a window
// of 16 needs a delay of 17 and therefore 32 places.
TEST(PitchShifterTest, WindowBufferAndLatencyFollowTheWindow) {
    struct Case {
        double windowMs;
        double fs;
        std::int64_t windowSamples;
        std::int64_t bufferLength;
        std::int64_t latency;
    };
    const Case cases[] = {
        {30, 48000, 1440, 2048, 720},
        {45, 48000, 2160, 4096, 1080},
        {25, 48000, 1200, 2048, 600},
        {40, 44100, 1764, 2048, 882},
        // a window under 16 samples gives 16, in the smallest buffer that holds it
        {0.1, 48000, 16, 32, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windowMs);
        PitchShifter pitch(3, c.windowMs, c.fs);
        EXPECT_EQ(pitch.windowSamples, c.windowSamples);
        EXPECT_EQ(pitch.mask + 1, c.bufferLength);
        EXPECT_EQ(pitch.latencySamples(), c.latency);
        EXPECT_EQ(pitch.maxDelaySamples(), c.windowSamples + 1);
        EXPECT_EQ(pitch.window, static_cast<float>(c.windowSamples));
        // A rise in pitch makes the phase run backwards: 3 semitones are a ratio of 2^(3/12) ≈
        // 1.189, so over 1440 samples the increment is about -0.00013.
        EXPECT_EQ(pitch.phaseIncrement, (1 - pitch.ratio) / pitch.window);
        for (std::int64_t i = 0; i <= pitch.mask; ++i) ASSERT_EQ(pitch.buffer[i], 0.0f);
    }
}

TEST(PitchShifterTest, ZeroSemitonesPassesTheInputWithNoLatency) {
    PitchShifter pitch(0, 40, 48000);
    EXPECT_EQ(pitch.ratio, 1.0f);
    EXPECT_EQ(pitch.latencySamples(), 0);
    EXPECT_EQ(pitch.maxDelaySamples(), 0);
    for (int n = 0; n < 5000; ++n) {
        const float x = std::sin(0.1f * static_cast<float>(n));
        ASSERT_EQ(pitch.process(x), x) << n;
    }
    // Still 0 after 5000 samples, so the input went past the delay line without being stored.
    EXPECT_EQ(pitch.writeIndex, 0);
    EXPECT_EQ(pitch.phase, 0.0f);
}

// The mean frequency from the ratio of the difference's power to the signal's (as sox's stat
// estimates it), over the samples after `skip`.
double frequencyOf(const std::vector<float>& signal, double fs, std::size_t skip) {
    // For a sine of w radians per sample the root of the power ratio is 2·sin(w/2), which is close
    // to w at low pitches (440 Hz at 48000 Hz: w ≈ 0.058). A silent signal would divide 0 by 0.
    double power = 0;
    double differencePower = 0;
    for (std::size_t n = skip + 1; n < signal.size(); ++n) {
        power += double(signal[n]) * signal[n];
        const double d = double(signal[n]) - signal[n - 1];
        differencePower += d * d;
    }
    return std::sqrt(differencePower / power) * fs / 6.283185307179586;
}

TEST(PitchShifterTest, ShiftsASineBySemitones) {
    struct Case {
        float semitones;
        double windowMs;
        double expectedHz;
    };
    // Expected values follow 440 · 2^(semitones / 12), for example 440 · 2^(5/12) ≈ 587.33.
    const Case cases[] = {{5, 25, 587.33}, {-2, 30, 392.0}, {-4.5, 45, 339.7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.semitones);
        PitchShifter pitch(c.semitones, c.windowMs, 48000);
        std::vector<float> out(3 * 48000);
        for (std::size_t n = 0; n < out.size(); ++n) {
            out[n] = pitch.process(0.25f * std::sin(2 * 3.14159265f * 440.0f * static_cast<float>(n) / 48000.0f));
        }
        EXPECT_NEAR(frequencyOf(out, 48000, 24000), c.expectedHz, c.expectedHz * 0.01);
    }
}

TEST(PitchShifterTest, PhaseStaysInTheWindowAndTheWeightsSumToOne) {
    PitchShifter pitch(5, 25, 48000);
    for (int n = 0; n < 10000; ++n) {
        // a constant input comes out as the sum of the two weights
        const float y = pitch.process(n < 2000 ? 0.0f : 1.0f);
        ASSERT_GE(pitch.phase, 0.0f);
        ASSERT_LT(pitch.phase, 1.0f);
        // The input steps to 1 at sample 2000, and the longest delay is 1201 samples, so only
        // after both have passed do the two reads see nothing but ones.
        if (n > 2000 + pitch.maxDelaySamples()) {
            ASSERT_NEAR(y, 1.0f, 1e-5f) << n;
        }
    }
}

TEST(PitchShifterTest, ResetClearsTheLine) {
    PitchShifter pitch(-2, 30, 48000);
    // 3000 samples overfill the 2048-sample buffer, so leftovers anywhere in it would show up in
    // the zeros below.
    for (int n = 0; n < 3000; ++n) pitch.process(0.5f);
    pitch.reset();
    EXPECT_EQ(pitch.writeIndex, 0);
    EXPECT_EQ(pitch.phase, 0.0f);
    for (int n = 0; n < 3000; ++n) ASSERT_EQ(pitch.process(0.0f), 0.0f);
}

}  // namespace
}  // namespace tessora
