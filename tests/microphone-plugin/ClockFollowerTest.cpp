// The device frames turned into graph frames: unchanged at a ratio of 1, as many device frames
// taken as the ratio asks for over many cycles, and no seam at a cycle's edge or where the ratio
// changes, since the waveform is what a meeting program records.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "microphone-plugin/ClockFollower.h"

namespace tessora::microphone::testing {
namespace {

// Device frames numbered on from 1 (frame k is k), or a sine of `hz` at 48 kHz.
struct Source {
    double hz = 0;
    std::uint64_t next = 1;
    float frame(std::uint64_t k) const {
        return hz == 0 ? float(k)
                       : float(0.5 * std::sin(2 * std::numbers::pi * hz * double(k) / 48000.0));
    }
    void operator()(float* destination, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) destination[i] = frame(next++);
    }
};

TEST(ClockFollowerTest, AtRatioOneTheFramesPassUnchanged) {
    ClockFollower follower;
    follower.reset();
    Source source;
    std::vector<float> out(480);
    std::vector<float> all;
    std::uint64_t taken = 0;
    for (int cycle = 0; cycle < 4; ++cycle) {
        taken += follower.produce(out.data(), 480, 1.0, source);
        all.insert(all.end(), out.begin(), out.end());
    }
    for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], float(i + 1)) << i;
    // two frames ahead, for the interpolation's right neighbours
    EXPECT_EQ(taken, all.size() + 2);
}

TEST(ClockFollowerTest, TakesAsManyDeviceFramesAsTheRatioAsksFor) {
    struct Case {
        double ratio;
        std::uint32_t frames;
    };
    for (const Case c : {Case{1.001, 480}, Case{0.999, 480}, Case{1.0003, 256}, Case{1.01, 1024},
                         Case{0.99, 1024}}) {
        SCOPED_TRACE(c.ratio);
        ClockFollower follower;
        follower.reset();
        Source source;
        std::vector<float> out(c.frames);
        const int cycles = 2000;
        std::uint64_t taken = 0;
        for (int cycle = 0; cycle < cycles; ++cycle) taken += follower.produce(out.data(), c.frames, c.ratio, source);
        const double wanted = double(cycles) * c.frames * c.ratio;
        EXPECT_NEAR(double(taken), wanted, 4.0);
        // the last frame lies where the ratio puts it
        const double last = 1.0 + (double(cycles) * c.frames - 1) * c.ratio;
        EXPECT_NEAR(out.back(), last, 0.3);  // a float holds 2 million to a quarter
    }
}

TEST(ClockFollowerTest, RatiosOutsideTheTrimAreHeldToIt) {
    for (const double ratio : {2.0, 0.5, std::nan(""), 0.0}) {
        SCOPED_TRACE(ratio);
        ClockFollower follower;
        follower.reset();
        Source source;
        std::vector<float> out(1000);
        const std::uint64_t taken = follower.produce(out.data(), 1000, ratio, source);
        EXPECT_GE(taken, 990u);
        EXPECT_LE(taken, 1013u);
    }
}

// A tone's samples never step further than the tone itself does, across cycle edges and a
// trim that changes every cycle (as a jittering fill makes it).
TEST(ClockFollowerTest, ATonePassesWithoutASeamWhileTheRatioMoves) {
    ClockFollower follower;
    follower.reset();
    Source source{.hz = 440};
    const double toneStep = 0.5 * 2 * std::numbers::pi * 440 / 48000;
    std::vector<float> out(480);
    std::vector<float> all;
    for (int cycle = 0; cycle < 400; ++cycle) {
        const double ratio = 1.0 + 0.001 * std::sin(cycle * 0.7);
        follower.produce(out.data(), 480, ratio, source);
        all.insert(all.end(), out.begin(), out.end());
    }
    double largest = 0;
    for (std::size_t i = 481; i < all.size(); ++i) largest = std::max(largest, double(std::abs(all[i] - all[i - 1])));
    EXPECT_LE(largest, toneStep * 1.01);
    EXPECT_GE(largest, toneStep * 0.99);
}

TEST(ClockFollowerTest, ResetStartsOverAtTheNextFrameFetched) {
    ClockFollower follower;
    follower.reset();
    Source source;
    std::vector<float> out(100);
    follower.produce(out.data(), 100, 1.004, source);
    follower.reset();
    Source again;
    follower.produce(out.data(), 100, 1.0, again);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[99], 100.0f);
}

}  // namespace
}  // namespace tessora::microphone::testing
