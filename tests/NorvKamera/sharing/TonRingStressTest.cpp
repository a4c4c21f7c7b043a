// Built twice: into the sharing tests and, with the ring's sources, under ThreadSanitizer.
#include "NorvKamera/sharing/TonRing.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tessora {
namespace {

// Runs of consecutive sample values, [first, first + length); adjacent runs are merged.
using Runs = std::vector<std::pair<std::int64_t, std::int64_t>>;

void append(Runs& runs, std::int64_t first, std::int64_t length) {
    if (length <= 0) return;
    if (!runs.empty() && runs.back().first + runs.back().second == first) {
        runs.back().second += length;
    } else {
        runs.emplace_back(first, length);
    }
}

TEST(TonRingStressTest, TwoThreadsSeeExactlyTheStoredSequence) {
    constexpr std::int64_t offered = 10'000'000;  // counting values stay exact in a float
    TonRing ring(16384);
    std::atomic<bool> producing{true};

    Runs stored;
    std::int64_t written = 0;
    std::thread producer([&] {
        std::mt19937 random(1);
        std::uniform_int_distribution<int> blockSize(1, 3000);
        std::vector<float> block(3000);
        std::int64_t next = 0;
        while (next < offered) {
            const std::int64_t count = std::min<std::int64_t>(blockSize(random), offered - next);
            // Mostly wait for room, now and then overrun the ring on purpose.
            if (ring.capacity() - ring.available() < count && random() % 16 != 0) {
                std::this_thread::yield();
                continue;
            }
            for (std::int64_t i = 0; i < count; ++i) {
                block[static_cast<std::size_t>(i)] = static_cast<float>(next + i);
            }
            const std::int64_t n = ring.write(block.data(), count);
            append(stored, next, n);
            written += n;
            next += count;
            if (random() % 64 == 0) std::this_thread::yield();
        }
        producing.store(false, std::memory_order_release);
    });

    Runs seen;
    std::int64_t consumed = 0;
    bool inOrder = true;
    std::thread consumer([&] {
        std::mt19937 random(2);
        std::uniform_int_distribution<int> blockSize(1, 2048);
        std::vector<float> block(2048);
        std::int64_t last = -1;
        double time = 1.0;
        // Only once the producer has overrun the full ring: a consumer that kept up from the
        // start would leave the overrun path untried on a machine where it runs the faster.
        while (ring.dropped() == 0 && producing.load(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
        for (;;) {
            const bool finished = !producing.load(std::memory_order_acquire);
            const std::int64_t n = ring.read(block.data(), blockSize(random), time);
            time += 0.01;
            for (std::int64_t i = 0; i < n; ++i) {
                const auto value = static_cast<std::int64_t>(block[static_cast<std::size_t>(i)]);
                inOrder = inOrder && value > last;
                last = value;
                append(seen, value, 1);
            }
            consumed += n;
            if (n == 0 && finished) break;
            if (random() % 64 == 0) std::this_thread::yield();
        }
    });

    // Any thread may watch the fill level and the anchors.
    bool levelsInRange = true;
    bool anchorsPlausible = true;
    while (producing.load(std::memory_order_acquire)) {
        const std::int64_t level = ring.available();
        levelsInRange = levelsInRange && level >= 0 && level <= ring.capacity();
        const double host = std::bit_cast<double>(ring.readHostBits());
        const std::int64_t anchor = ring.readAnchor();
        anchorsPlausible = anchorsPlausible && (host == 0 || (host >= 1.0 && anchor >= 0));
        std::this_thread::yield();
    }
    producer.join();
    consumer.join();

    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(levelsInRange);
    EXPECT_TRUE(anchorsPlausible);
    EXPECT_EQ(written + ring.dropped(), offered);
    EXPECT_EQ(consumed, written);
    EXPECT_EQ(seen, stored);
    EXPECT_GT(ring.dropped(), 0) << "the run should have filled the ring at times";
    EXPECT_EQ(ring.available(), 0);
}

}  // namespace
}  // namespace tessora
