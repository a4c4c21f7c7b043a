/*
 * Exercises a delay line that rewrites sample blocks in place: the size of its buffer, the
 * conversion of milliseconds to samples, and the output across block borders and delay changes.
 * The processing tests feed a counting ramp, so an output value tells which input sample it came
 * from. A new line starts undelayed, and setDelay acts on the process calls after it.
 */
#include "NorvKamera/speech/DelayLine.h"

#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace tessora {
namespace {

std::vector<float> counting(std::size_t count, float first = 1) {
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), first);
    return samples;
}

TEST(DelayLineTest, CapacityIsThePowerOfTwoAboveTheLargestDelay) {
    struct Case {
        std::int64_t maxDelay;
        std::int64_t kept;
        std::int64_t capacity;
    };
    // The capacity must exceed the kept delay, because the current sample needs a slot as well:
    // 1023 fits in 1024, but 1024 takes 2048. A negative limit is kept as 0.
    for (const Case& c : {Case{9600, 9600, 16384}, Case{0, 0, 1}, Case{-5, 0, 1},
                          Case{1, 1, 2}, Case{1023, 1023, 1024}, Case{1024, 1024, 2048}}) {
        SCOPED_TRACE(c.maxDelay);
        const DelayLine line(c.maxDelay);
        EXPECT_EQ(line.maxDelay(), c.kept);
        EXPECT_EQ(line.capacity(), c.capacity);
    }
}

// Rounding is half away from zero; NaN and infinities must not reach the integer conversion.
TEST(DelayLineTest, MillisecondsBecomeSamplesAt48kHzWithinTheLimit) {
    struct Case {
        double ms;
        std::int64_t samples;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // At 48 samples a millisecond, 0.09375 ms is 4.5 samples and becomes 5, where rounding to even
    // would give 4. 250 ms would be 12000 and is held at 9600, yet infinity gives 0, not the
    // limit.
    const Case cases[] = {
        {0, 0},          {60, 2880},     {200, 9600},  {250, 9600},       {1e300, 9600},
        {0.03125, 2},    {0.09375, 5},   {0.0104, 0},  {0.0105, 1},       {-3, 0},
        {inf, 0},        {-inf, 0},      {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    DelayLine line(9600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        // Starting from a non-zero delay shows that an expected 0 was set by the second call.
        line.setDelay(123);
        line.setDelay(c.ms);
        EXPECT_EQ(line.requested(), c.samples);
    }
}

TEST(DelayLineTest, DelayOfZeroPassesSamplesUnchanged) {
    DelayLine line(9600);
    std::vector<float> samples = counting(5000);
    line.process(samples.data(), 5000);
    EXPECT_EQ(samples, counting(5000));
    line.process(samples.data(), 0);
    line.process(samples.data(), -7);
    EXPECT_EQ(samples, counting(5000));
}

TEST(DelayLineTest, SixtyMillisecondsDelayByExactly2880Samples) {
    DelayLine line(9600);
    line.setDelay(60);
    std::vector<float> samples = counting(3 * 1024 + 500);
    // Sample 2880 falls inside the third block, so history must carry over between calls.
    for (std::size_t at = 0; at < samples.size(); at += 1024) {
        line.process(samples.data() + at,
                     std::int64_t(std::min<std::size_t>(1024, samples.size() - at)));
    }
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(samples[i], i < 2880 ? 0.0f : float(i - 2880 + 1)) << i;
    }
}

// The line records while undelayed, so a raised delay replays recent history at once.
TEST(DelayLineTest, RaisingTheDelayRepeatsHistoryWithoutAGap) {
    DelayLine line(9600);
    std::vector<float> first = counting(4800);
    line.process(first.data(), 4800);
    line.setDelay(10);  // 480 samples
    std::vector<float> next = counting(100, 4801);
    line.process(next.data(), 100);
    EXPECT_EQ(next, counting(100, 4801 - 480));
    line.setDelay(5);  // lowering skips forward
    std::vector<float> last = counting(10, 4901);
    line.process(last.data(), 10);
    // The previous output ended at 4420 and this one starts at 4661, so 240 values are skipped.
    EXPECT_EQ(last, counting(10, 4901 - 240));
}

}  // namespace
}  // namespace tessora
