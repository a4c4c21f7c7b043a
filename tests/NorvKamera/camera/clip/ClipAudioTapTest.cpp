#include "NorvKamera/camera/ClipAudioTap.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tessora {
namespace {

using ReadResult = ClipAudioTap::ReadResult;

constexpr double rate = ClipAudioTap::rate;
constexpr double start = 10.0;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Samples whose value is their running index, so a read shows exactly which ones it got.
std::vector<float> counting(std::int64_t first, std::int64_t count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) samples[static_cast<std::size_t>(i)] = float(first + i);
    return samples;
}

// One step of a scenario. The producer's stream is seamless: block k starts at
// start + (its first running index) / rate, moved by `shift` (+ repetition × `shiftStep`).
struct Step {
    enum Kind { arm, disarm, write, read, check } kind;
    std::int64_t count = 0;  // write: block length; read: largest count
    double shift = 0;
    double shiftStep = 0;
    int repeat = 1;
    // read: what comes back (time relative to `start`; first sample's running index, -1 any)
    std::int64_t got = 0;
    double at = 0;
    float first = -1;
    // check: -1 leaves a value unchecked
    std::int64_t dropped = -1;
    std::int64_t written = -1;
    std::int64_t anchors = -1;
};

Step armIt() { return {Step::arm}; }
Step disarmIt() { return {Step::disarm}; }
Step writeBlock(std::int64_t count, double shift = 0, int repeat = 1, double shiftStep = 0) {
    Step step{Step::write, count, shift, shiftStep, repeat};
    return step;
}
Step readExpect(std::int64_t largest, std::int64_t got, double at = 0, float first = -1) {
    Step step{Step::read, largest};
    step.got = got;
    step.at = at;
    step.first = first;
    return step;
}
Step expect(std::int64_t dropped, std::int64_t written = -1, std::int64_t anchors = -1) {
    Step step{Step::check};
    step.dropped = dropped;
    step.written = written;
    step.anchors = anchors;
    return step;
}

struct Scenario {
    std::string name;
    std::vector<Step> steps;
};

class ClipAudioTapScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(ClipAudioTapScenario, Runs) {
    // 4 s of floats: on the heap, not the stack.
    const auto owned = std::make_unique<ClipAudioTap>();
    ClipAudioTap& tap = *owned;
    std::vector<float> destination(9600, -1.0f);
    std::int64_t next = 0;
    int index = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        switch (step.kind) {
        case Step::arm:
            tap.arm();
            EXPECT_TRUE(tap.armed());
            break;
        case Step::disarm:
            tap.disarm();
            EXPECT_FALSE(tap.armed());
            break;
        case Step::write:
            for (int i = 0; i < step.repeat; ++i) {
                const std::vector<float> samples = counting(next, step.count);
                tap.write(samples.data(), step.count,
                          start + double(next) / rate + step.shift + i * step.shiftStep);
                next += step.count;
            }
            break;
        case Step::read: {
            const ReadResult result = tap.read(destination.data(), step.count);
            EXPECT_EQ(result.count, step.got);
            if (step.got == 0) {
                EXPECT_EQ(result, (ReadResult{0, 0}));
            } else {
                EXPECT_NEAR(result.time, start + step.at, 1e-9);
            }
            if (step.first >= 0) {
                EXPECT_EQ(destination[0], step.first);
            }
            break;
        }
        case Step::check:
            if (step.dropped >= 0) {
                EXPECT_EQ(tap.droppedFrames(), step.dropped);
            }
            if (step.written >= 0) {
                EXPECT_EQ(tap.written(), step.written);
            }
            if (step.anchors >= 0) {
                EXPECT_EQ(tap.anchorCount(), step.anchors);
            }
            break;
        }
    }
}

constexpr std::int64_t capacity = ClipAudioTap::capacity;

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ClipAudioTapScenario,
    ::testing::Values(
        Scenario{"EmptyTapAndArmedTapBeforeItsFirstBlockReadNothing",
                 {readExpect(9600, 0), writeBlock(480), expect(0, 0, 0), readExpect(9600, 0),
                  armIt(), readExpect(9600, 0)}},
        // The second clip starts where the first left 1000 unread samples; its first block
        // opens an anchor at the index the arm moved `consumed` to.
        Scenario{"FirstBlockAfterArmAnchorsWhereTheArmLeftTheReader",
                 {armIt(), writeBlock(1000), disarmIt(), armIt(), writeBlock(480, 0.5),
                  expect(0, 1480, 2), readExpect(9600, 480, 1000 / rate + 0.5, 1000),
                  readExpect(9600, 0)}},
        Scenario{"SamplesWrittenBeforeTheArmAreNeverRead",
                 {armIt(), writeBlock(4800), armIt(), readExpect(9600, 0), writeBlock(480),
                  readExpect(9600, 480, 4800 / rate, 4800)}},
        // 400 blocks fill the ring exactly; the next two are dropped whole. Once the reader
        // frees room, the next block is written and, after the gap, opens an anchor of its own.
        Scenario{"StalledReaderFillsTheRingExactlyThenWholeBlocksAreDropped",
                 {armIt(), writeBlock(480, 0, 400), expect(0, capacity), writeBlock(480),
                  writeBlock(100), expect(580, capacity), readExpect(480, 480, 0, 0),
                  writeBlock(480), expect(580, capacity + 480, 2),
                  readExpect(9600, 9600, 480 / rate, 480)}},
        Scenario{"DriftOf9msSharesTheAnchor",
                 {armIt(), writeBlock(6000), writeBlock(6000, 0.009), expect(0, 12000, 1),
                  readExpect(9600, 9600, 0, 0)}},
        Scenario{"DriftOfMinus9msSharesTheAnchor",
                 {armIt(), writeBlock(6000), writeBlock(6000, -0.009), expect(0, 12000, 1),
                  readExpect(9600, 9600, 0, 0)}},
        // A read of 9600 that starts before the boundary stops exactly at it; the next one
        // carries the second anchor's time.
        Scenario{"DriftOf11msOpensAnAnchorAndAReadStopsAtIt",
                 {armIt(), writeBlock(6000), writeBlock(6000, 0.011), expect(0, 12000, 2),
                  readExpect(9600, 6000, 0, 0), readExpect(9600, 6000, 6000 / rate + 0.011, 6000),
                  readExpect(9600, 0)}},
        Scenario{"DriftOfMinus11msOpensAnAnchor",
                 {armIt(), writeBlock(6000), writeBlock(6000, -0.011), expect(0, 12000, 2),
                  readExpect(9600, 6000, 0, 0), readExpect(9600, 6000, 6000 / rate - 0.011, 6000)}},
        // 256 stretches, each 20 ms off the last one's prediction, with the reader still under
        // the oldest: a block that needs an anchor is dropped, one that continues the last
        // anchor (the dropped block left `written` where it was) is still written.
        Scenario{"FullAnchorTableDropsOnlyBlocksThatNeedANewAnchor",
                 {armIt(), writeBlock(10, 0, 256, 0.02), expect(0, 2560, 256),
                  readExpect(5, 5, 0, 0), writeBlock(10, 0.02 * 256), expect(10, 2560, 256),
                  writeBlock(10, 0.02 * 255 - 10 / rate), expect(10, 2570, 256)}},
        Scenario{"DisarmStopsWritesAtOnceAndLeavesTheRingReadable",
                 {armIt(), writeBlock(480), disarmIt(), writeBlock(480), expect(0, 480),
                  readExpect(9600, 480, 0, 0), readExpect(9600, 0)}},
        // NaN has no sample position; the block is counted as lost and the next one anchors.
        Scenario{"BlockWithoutAFiniteTimeIsDroppedAndCounted",
                 {armIt(), writeBlock(480, nan), writeBlock(480, std::numeric_limits<double>::infinity()), expect(960, 0, 0),
                  writeBlock(480), expect(960, 480, 1), readExpect(9600, 480, 960 / rate, 960)}}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

TEST(ClipAudioTapTest, ReadsWrapAroundTheEndOfTheRing) {
    const auto tap = std::make_unique<ClipAudioTap>();
    tap->arm();
    std::vector<float> destination(9600);
    std::int64_t next = 0;
    std::int64_t consumed = 0;
    // 4.5 s through a 4 s ring, read as it goes.
    while (next < 216000) {
        const std::vector<float> samples = counting(next, 960);
        tap->write(samples.data(), 960, start + double(next) / rate);
        next += 960;
        while (true) {
            const ReadResult result = tap->read(destination.data(), 9600);
            if (result.count == 0) break;
            for (std::int64_t i = 0; i < result.count; ++i) {
                ASSERT_EQ(destination[static_cast<std::size_t>(i)], float(consumed + i));
            }
            EXPECT_DOUBLE_EQ(result.time, start + double(consumed) / rate);
            consumed += result.count;
        }
    }
    EXPECT_EQ(consumed, next);
    EXPECT_EQ(tap->anchorCount(), 1);
}

}  // namespace
}  // namespace tessora
