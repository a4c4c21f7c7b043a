// The input frames a capture never got, from the graph clock of the buffers it did get.

#include <gtest/gtest.h>

#include "NorvKamera/microphone/CaptureGaps.h"

namespace tessora {
namespace {

struct Buffer {
    std::uint64_t ticks;
    std::int64_t frames;
    std::int64_t missed;  // what missed() answers for it
};

struct Case {
    const char* name;
    double inputRate;
    std::uint32_t graphRate;
    std::vector<Buffer> buffers;
};

TEST(CaptureGapsTest, CountsTheFramesOfCyclesThatBroughtNoBuffer) {
    const std::vector<Case> cases{
        {"cycle after cycle", 48000, 48000, {{1000, 480, 0}, {1480, 480, 0}, {1960, 480, 0}}},
        {"one cycle and three missed",
         48000,
         48000,
         {{1000, 480, 0}, {1960, 480, 480}, {3880, 480, 1440}, {4360, 480, 0}}},
        {"a changed quantum", 48000, 48000, {{0, 1024, 0}, {1024, 256, 0}, {1536, 256, 256}}},
        // The input rate's frames: 441 a cycle of 480 graph ticks.
        {"44.1 kHz behind a 48 kHz graph",
         44100,
         48000,
         {{480, 441, 0}, {960, 441, 0}, {1920, 441, 441}, {2400, 441, 0}}},
        {"a clock that went back", 48000, 48000, {{5000, 480, 0}, {100, 480, 0}, {580, 480, 0}}},
        // 0.2 s is the longest gap filled; a longer one is a new clock.
        {"gaps up to 0.2 s",
         48000,
         48000,
         {{0, 480, 0}, {480 + 9600, 480, 9600}, {10560 + 9601, 480, 0}, {20641, 480, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureGaps gaps(c.inputRate);
        for (std::size_t i = 0; i < c.buffers.size(); ++i) {
            const Buffer& b = c.buffers[i];
            EXPECT_EQ(gaps.missed(b.ticks, 1, c.graphRate, b.frames), b.missed) << "buffer " << i;
        }
    }
}

TEST(CaptureGapsTest, WithoutAGraphClockNothingIsCountedAndTheNextBufferStartsOver) {
    CaptureGaps gaps(48000);
    EXPECT_EQ(gaps.missed(1000, 1, 48000, 480), 0);
    EXPECT_EQ(gaps.missed(1480, 0, 48000, 480), 0);
    EXPECT_EQ(gaps.missed(1960, 1, 0, 480), 0);
    // starts over: the first buffer with a clock again
    EXPECT_EQ(gaps.missed(9000, 1, 48000, 480), 0);
    EXPECT_EQ(gaps.missed(9960, 1, 48000, 480), 480);
    gaps.reset();
    EXPECT_EQ(gaps.missed(20000, 1, 48000, 480), 0);
}

}  // namespace
}  // namespace tessora
