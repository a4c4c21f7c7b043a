/*
 * Checks TonRing on one thread, where each result can be worked out by hand. The tests fill small
 * rings with counting samples, so a value shows which stored sample came out, and then compare the
 * returned counts, the positions, the drop counter and the samples read. Most cases first move the
 * read and write positions with a write and a read, because wrapping, stale slots and the anchor
 * only show once the ring has been used.
 */
#include "NorvKamera/sharing/TonRing.h"

#include <bit>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace tessora {
namespace {

std::vector<float> counting(int from, int count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    std::iota(samples.begin(), samples.end(), static_cast<float>(from));
    return samples;
}

// The ring hands out the host time as the bit pattern of a double. All bits zero is 0.0, the state
// before the first timed read.
double hostTime(const TonRing& ring) { return std::bit_cast<double>(ring.readHostBits()); }

TEST(TonRingTest, RefusesCapacitiesThatAreNoPowerOfTwo) {
    for (const std::int64_t capacity : {0, 3, 1000, -1, -16}) {
        SCOPED_TRACE(capacity);
        EXPECT_THROW(TonRing{capacity}, std::invalid_argument);
    }
    // 1 counts as a power of two, so a ring of a single slot is valid.
    for (const std::int64_t capacity : {1, 2, 1024, 16384}) {
        TonRing ring(capacity);
        EXPECT_EQ(ring.capacity(), capacity);
        EXPECT_EQ(ring.available(), 0);
    }
}

TEST(TonRingTest, FullRingStoresTheFirstSamplesThatFitAndCountsTheRest) {
    TonRing ring(8);
    const std::vector<float> samples = counting(1, 6);
    EXPECT_EQ(ring.write(samples.data(), 6), 6);
    EXPECT_EQ(ring.write(samples.data(), 6), 2);  // only two slots were free
    EXPECT_EQ(ring.dropped(), 4);
    EXPECT_EQ(ring.write(samples.data(), 3), 0);  // full
    // Drops add up over writes: 6 - 2 = 4 from the second write, then all 3 from the one that met
    // a full ring.
    EXPECT_EQ(ring.dropped(), 7);
    EXPECT_EQ(ring.available(), 8);

    std::vector<float> out(8, -1.0f);
    EXPECT_EQ(ring.read(out.data(), 8, 0), 8);
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4, 5, 6, 1, 2}));
    EXPECT_EQ(ring.dropped(), 7) << "read never resets dropped";
    ring.write(samples.data(), 6);
    ring.skip(6);
    EXPECT_EQ(ring.dropped(), 7) << "skip never resets dropped";
}

TEST(TonRingTest, WritesAndReadsAcrossTheEndKeepTheirOrder) {
    TonRing ring(8);
    std::vector<float> out(8, -1.0f);
    // Moves both positions to 5, so that the next seven samples must wrap after slot 7.
    ring.write(counting(0, 5).data(), 5);
    ASSERT_EQ(ring.read(out.data(), 5, 0), 5);
    // positions 5..11 lie in slots 5, 6, 7, 0, 1, 2, 3
    const std::vector<float> samples = counting(100, 7);
    EXPECT_EQ(ring.write(samples.data(), 7), 7);
    EXPECT_EQ(ring.writePos(), 12);
    out.assign(8, -1.0f);
    EXPECT_EQ(ring.read(out.data(), 3, 0), 3);
    EXPECT_EQ(ring.read(out.data() + 3, 8, 0), 4);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 7), samples);
    EXPECT_EQ(out[7], -1.0f) << "the rest of the destination stays untouched";
}

TEST(TonRingTest, WriteWithoutSourceStoresZerosAndMovesThePosition) {
    TonRing ring(4);
    // Leaves 1 to 4 behind in the slots. Without these old values, a write that only moved the
    // position could pass for one that stores zeros.
    ring.write(counting(1, 4).data(), 4);
    std::vector<float> out(4);
    ring.read(out.data(), 4, 0);
    EXPECT_EQ(ring.write(nullptr, 3), 3);
    EXPECT_EQ(ring.writePos(), 7);
    out.assign(4, -1.0f);
    EXPECT_EQ(ring.read(out.data(), 4, 0), 3);
    EXPECT_EQ(out, (std::vector<float>{0, 0, 0, -1}));
}

TEST(TonRingTest, TimedReadsSetTheAnchorEvenWhenEmpty) {
    TonRing ring(16);
    std::vector<float> out(4, -1.0f);
    EXPECT_EQ(ring.read(out.data(), 4, 0), 0);
    EXPECT_EQ(ring.readHostBits(), 0u);

    ring.write(counting(0, 6).data(), 6);
    ring.read(out.data(), 4, 12.5);
    // The anchor is the read position before the timed read, so 0 and not 4.
    EXPECT_EQ(ring.readAnchor(), 0);
    EXPECT_EQ(hostTime(ring), 12.5);

    // empty is the same with a host time: only the anchor moves
    ring.read(out.data(), 4, 0);
    out.assign(4, -1.0f);
    EXPECT_EQ(ring.read(out.data(), 4, 20.0), 0);
    EXPECT_EQ(out, std::vector<float>(4, -1.0f));
    EXPECT_EQ(ring.readAnchor(), 6);
    EXPECT_EQ(hostTime(ring), 20.0);

    // no time, or one below zero, never changes the anchor
    ring.write(counting(0, 6).data(), 6);
    // Both reads do take samples, moving the read position from 6 to 10, while the anchor stays at
    // 6.
    ring.read(out.data(), 2, 0);
    ring.read(out.data(), 2, -3.0);
    EXPECT_EQ(ring.readAnchor(), 6);
    EXPECT_EQ(hostTime(ring), 20.0);
}

// Guards against a negative count moving readPos back, which played old samples again.
TEST(TonRingTest, CountsBelowOneMoveNothing) {
    TonRing ring(8);
    ring.write(counting(1, 4).data(), 4);
    std::vector<float> out(4, -1.0f);
    EXPECT_EQ(ring.read(out.data(), -3, 0), 0);
    EXPECT_EQ(ring.skip(-3), 0);
    EXPECT_EQ(ring.skip(0), 0);
    EXPECT_EQ(ring.write(out.data(), -2), 0);
    EXPECT_EQ(ring.readPos(), 0);
    EXPECT_EQ(ring.writePos(), 4);
    EXPECT_EQ(ring.dropped(), 0);
    EXPECT_EQ(out, std::vector<float>(4, -1.0f));
    // a timed read of nothing still records when the next sample plays
    EXPECT_EQ(ring.read(out.data(), 0, 7.0), 0);
    EXPECT_EQ(ring.readAnchor(), 0);
    EXPECT_EQ(hostTime(ring), 7.0);

    // A skip is limited to what is stored: 10 requested, 4 skipped.
    EXPECT_EQ(ring.skip(10), 4);
    EXPECT_EQ(ring.available(), 0);
}

}  // namespace
}  // namespace tessora
