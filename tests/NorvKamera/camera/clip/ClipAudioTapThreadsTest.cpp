// The tap between its three threads: the renderer's producer, the recorder's consumer and the
// main thread that arms and disarms it. Built a second time with the thread sanitizer
// (test_NorvKamera_clip_tsan), which must report nothing.

#include "NorvKamera/camera/ClipAudioTap.h"

#include <atomic>
#include <chrono>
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
constexpr double start = 10.0;

std::vector<float> counting(std::int64_t first, std::int64_t count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) samples[static_cast<std::size_t>(i)] = float(first + i);
    return samples;
}

// One producer and one consumer on their own threads, as the renderer and the clip recorder run:
// every sample arrives once, in order, with the time of its own position (the thread sanitizer
// build checks that the positions publish the samples).
TEST(ClipAudioTapThreadsTest, ProducerAndConsumerOnTwoThreadsHandOverEverySampleInOrder) {
    constexpr std::int64_t total = 480000;
    const auto owned = std::make_unique<ClipAudioTap>();
    ClipAudioTap& tap = *owned;
    std::vector<float> destination(9600);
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
        const ReadResult result = tap.read(destination.data(), 9600);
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
    EXPECT_EQ(tap.read(destination.data(), 9600).count, 0);
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(timesMatch);
    EXPECT_EQ(tap.anchorCount(), 1);
}

// Guards the anchor request of arm(): the producer keeps writing through every disarm and arm,
// as a render callback does, while a consumer reads during each clip and rests between clips.
// Whatever is read must be the samples of the time it carries.
TEST(ClipAudioTapThreadsTest, ArmAndDisarmCyclesWhileTheProducerKeepsWriting) {
    // Sample values repeat after 2^20, so floats hold them exactly however long the test runs.
    constexpr std::int64_t period = 1 << 20;
    constexpr int cycles = 40;
    const auto owned = std::make_unique<ClipAudioTap>();
    ClipAudioTap& tap = *owned;

    std::atomic<bool> stop{false};
    std::thread producer([&] {
        std::vector<float> block(480);
        for (std::int64_t next = 0; !stop.load(std::memory_order_relaxed); next += 480) {
            for (std::int64_t i = 0; i < 480; ++i)
                block[static_cast<std::size_t>(i)] = float((next + i) % period);
            tap.write(block.data(), 480, start + double(next) / rate);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });

    // 1: read; 0: drain what is left, then rest and say so with 2.
    std::atomic<int> phase{2};
    std::atomic<bool> consumerStop{false};
    std::atomic<std::int64_t> reads{0};
    std::atomic<bool> mismatch{false};
    std::thread consumer([&] {
        std::vector<float> destination(9600);
        while (!consumerStop.load()) {
            const int now = phase.load();
            if (now == 2) {
                std::this_thread::yield();
                continue;
            }
            const ReadResult result = tap.read(destination.data(), 9600);
            if (result.count == 0) {
                if (now == 0) phase.store(2);
                std::this_thread::yield();
                continue;
            }
            reads.fetch_add(1);
            const std::int64_t index = std::llround((result.time - start) * rate);
            for (std::int64_t i = 0; i < result.count; ++i) {
                if (destination[static_cast<std::size_t>(i)] != float((index + i) % period))
                    mismatch.store(true);
            }
        }
    });

    for (int cycle = 0; cycle < cycles; ++cycle) {
        tap.arm();
        phase.store(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        tap.disarm();
        phase.store(0);
        while (phase.load() != 2) std::this_thread::yield();
    }
    consumerStop.store(true);
    consumer.join();
    stop.store(true);
    producer.join();

    EXPECT_FALSE(mismatch.load());
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace tessora
