#include "NorvKamera/camera/ClipAudioTap.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tessora {
namespace {

using ReadResult = ClipAudioTap::ReadResult;

constexpr double rate = ClipAudioTap::rate;

// Samples whose value is their running index, so a read shows exactly which ones it got.
std::vector<float> counting(std::int64_t first, std::int64_t count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) samples[static_cast<std::size_t>(i)] = float(first + i);
    return samples;
}

// Writes `count` counting samples that continue the stream seamlessly from time `start`.
struct Producer {
    ClipAudioTap& tap;
    double start = 10.0;
    std::int64_t next = 0;

    void write(std::int64_t count, double timeShift = 0) {
        const std::vector<float> samples = counting(next, count);
        tap.write(samples.data(), count, start + double(next) / rate + timeShift);
        next += count;
    }
};

class ClipAudioTapTest : public ::testing::Test {
protected:
    // 4 s of floats: on the heap, not the stack.
    std::unique_ptr<ClipAudioTap> owned = std::make_unique<ClipAudioTap>();
    ClipAudioTap& tap = *owned;
    std::vector<float> destination = std::vector<float>(9600, -1.0f);

    ReadResult read(std::int64_t count = 9600) { return tap.read(destination.data(), count); }
};

TEST_F(ClipAudioTapTest, NothingToReadGivesZeroAndADisarmedTapIgnoresWrites) {
    EXPECT_EQ(read(), (ReadResult{0, 0}));
    Producer producer{tap};
    producer.write(480);
    EXPECT_EQ(tap.written(), 0);
    EXPECT_EQ(tap.droppedFrames(), 0);
    EXPECT_EQ(read(), (ReadResult{0, 0}));

    tap.arm();
    EXPECT_TRUE(tap.armed());
    EXPECT_EQ(read(), (ReadResult{0, 0}));
}

TEST_F(ClipAudioTapTest, FirstBlockAfterArmAnchorsAndSamplesFromBeforeTheArmAreNeverRead) {
    tap.arm();
    Producer producer{tap};
    producer.write(1000);
    tap.disarm();
    // The second clip starts where the first left its unread samples.
    tap.arm();
    const double secondStart = producer.start + 1000 / rate + 0.5;
    producer.start += 0.5;
    producer.write(480);

    EXPECT_EQ(tap.anchorCount(), 2);
    const ReadResult result = read();
    EXPECT_EQ(result.count, 480);
    EXPECT_DOUBLE_EQ(result.time, secondStart);
    EXPECT_EQ(destination[0], 1000.0f);
    EXPECT_EQ(destination[479], 1479.0f);
}

TEST_F(ClipAudioTapTest, FullRingDropsWholeBlocksUntilTheReaderCatchesUp) {
    tap.arm();
    Producer producer{tap};
    for (int i = 0; i < 400; ++i) producer.write(480);
    ASSERT_EQ(tap.written(), ClipAudioTap::capacity);
    EXPECT_EQ(tap.droppedFrames(), 0);

    producer.write(480);
    producer.write(100);
    EXPECT_EQ(tap.written(), ClipAudioTap::capacity);
    EXPECT_EQ(tap.droppedFrames(), 580);

    ASSERT_EQ(read(480).count, 480);
    EXPECT_EQ(destination[0], 0.0f);
    producer.write(480);
    EXPECT_EQ(tap.written(), ClipAudioTap::capacity + 480);
    EXPECT_EQ(tap.droppedFrames(), 580);
    // The gap of the dropped blocks opened a new anchor, which the reader's time shows.
    std::int64_t total = 480;
    ReadResult last{};
    while (true) {
        const ReadResult result = read();
        if (result.count == 0) break;
        total += result.count;
        last = result;
    }
    EXPECT_EQ(total, ClipAudioTap::capacity + 480);
    EXPECT_EQ(last.count, 480);
    EXPECT_DOUBLE_EQ(last.time, producer.start + double(producer.next - 480) / rate);
    EXPECT_EQ(destination[0], float(producer.next - 480));
}

TEST_F(ClipAudioTapTest, DriftWithinTheToleranceSharesAnAnchorBeyondItOpensOne) {
    struct Case {
        double shift;
        std::int64_t anchors;
    };
    for (const Case& c : {Case{0.009, 1}, Case{-0.009, 1}, Case{0.011, 2}, Case{-0.011, 2}}) {
        SCOPED_TRACE(c.shift);
        ClipAudioTap& fresh = *(owned = std::make_unique<ClipAudioTap>());
        fresh.arm();
        Producer producer{fresh};
        producer.write(6000);
        producer.write(6000, c.shift);
        EXPECT_EQ(fresh.anchorCount(), c.anchors);

        const ReadResult first = fresh.read(destination.data(), 9600);
        if (c.anchors == 1) {
            EXPECT_EQ(first.count, 9600);
            continue;
        }
        // A read never crosses the boundary; the next one carries the second anchor's time.
        EXPECT_EQ(first.count, 6000);
        EXPECT_DOUBLE_EQ(first.time, producer.start);
        const ReadResult second = fresh.read(destination.data(), 9600);
        EXPECT_EQ(second.count, 6000);
        EXPECT_DOUBLE_EQ(second.time, producer.start + 6000 / rate + c.shift);
        EXPECT_EQ(destination[0], 6000.0f);
    }
}

TEST_F(ClipAudioTapTest, FullAnchorTableDropsOnlyBlocksThatNeedANewAnchor) {
    tap.arm();
    Producer producer{tap};
    // 256 stretches, each 20 ms off the last one's prediction.
    for (int i = 0; i < 256; ++i) producer.write(10, 0.02 * i);
    ASSERT_EQ(tap.anchorCount(), 256);
    // The reader still stands under the oldest anchor.
    ASSERT_EQ(read(5).count, 5);

    producer.write(10, 0.02 * 256);
    EXPECT_EQ(tap.droppedFrames(), 10);
    EXPECT_EQ(tap.anchorCount(), 256);
    // A block that continues the last anchor is still written: it carries the time the last
    // anchor predicts for the next sample (the dropped block left `written` where it was).
    const std::vector<float> more = counting(0, 10);
    tap.write(more.data(), 10, producer.start + double(producer.next - 10) / rate + 0.02 * 255);
    EXPECT_EQ(tap.droppedFrames(), 10);
    EXPECT_EQ(tap.written(), 2570);
}

TEST_F(ClipAudioTapTest, DisarmStopsWritesAtOnceAndLeavesTheRingReadable) {
    tap.arm();
    Producer producer{tap};
    producer.write(480);
    tap.disarm();
    producer.write(480);
    EXPECT_EQ(tap.written(), 480);
    EXPECT_EQ(tap.droppedFrames(), 0);
    const ReadResult result = read();
    EXPECT_EQ(result.count, 480);
    EXPECT_DOUBLE_EQ(result.time, producer.start);
    EXPECT_EQ(read(), (ReadResult{0, 0}));
}

TEST_F(ClipAudioTapTest, ReadsWrapAroundTheEndOfTheRing) {
    tap.arm();
    Producer producer{tap};
    std::int64_t consumed = 0;
    // 4.5 s through a 4 s ring, read as it goes.
    while (producer.next < 216000) {
        producer.write(960);
        while (true) {
            const ReadResult result = read();
            if (result.count == 0) break;
            for (std::int64_t i = 0; i < result.count; ++i) {
                ASSERT_EQ(destination[static_cast<std::size_t>(i)], float(consumed + i));
            }
            EXPECT_DOUBLE_EQ(result.time, producer.start + double(consumed) / rate);
            consumed += result.count;
        }
    }
    EXPECT_EQ(consumed, producer.next);
    EXPECT_EQ(tap.anchorCount(), 1);
}

// One producer and one consumer on their own threads, as the renderer and the clip recorder run:
// every sample arrives once, in order, with the time of its own position (the thread sanitizer
// build checks that the positions publish the samples).
TEST_F(ClipAudioTapTest, ProducerAndConsumerOnTwoThreadsHandOverEverySampleInOrder) {
    constexpr std::int64_t total = 480000;
    constexpr double start = 10.0;
    tap.arm();
    std::thread producer([&] {
        std::int64_t next = 0;
        while (next < total) {
            const std::vector<float> samples = counting(next, 480);
            const std::int64_t dropped = tap.droppedFrames();
            tap.write(samples.data(), 480, start + double(next) / rate);
            // A block the full ring refused is offered again, so the stream has no gap.
            if (tap.droppedFrames() == dropped) {
                next += 480;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::int64_t consumed = 0;
    bool inOrder = true;
    bool timesMatch = true;
    while (consumed < total) {
        const ReadResult result = read();
        if (result.count == 0) {
            std::this_thread::yield();
            continue;
        }
        for (std::int64_t i = 0; i < result.count; ++i) {
            inOrder = inOrder && destination[static_cast<std::size_t>(i)] == float(consumed + i);
        }
        timesMatch = timesMatch && std::abs(result.time - (start + double(consumed) / rate)) < 1e-9;
        consumed += result.count;
    }
    producer.join();
    EXPECT_EQ(consumed, total);
    EXPECT_EQ(read().count, 0);
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(timesMatch);
    EXPECT_EQ(tap.anchorCount(), 1);
}

}  // namespace
}  // namespace tessora
