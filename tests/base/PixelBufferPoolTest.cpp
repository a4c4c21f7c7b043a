/*
 * Checks a pool that hands out pixel buffers and reuses one as soon as nobody but the pool holds
 * it. A counting allocator goes into most of the pools, and its counters show when memory is
 * really made and given back. The tests lead from creation through reuse, growth and refused
 * growth to a pool that ends before its buffers do, and close with four threads taking from one
 * pool.
 */
#include "base/PixelBufferPool.h"
#include "base/PixelBufferViews.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

namespace tessora::base {
namespace {

// Counts allocations and can be told to refuse after a number of them.
struct CountingAllocator {
    // The counters are shared because the lambdas below keep their own hold on them and can run
    // after this object is gone. They are atomic because several threads may take from one pool,
    // and a take may allocate.
    std::shared_ptr<std::atomic<int>> allocated = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> released = std::make_shared<std::atomic<int>>(0);
    int limit = 1000;

    // limit is copied at the time of this call, so a test has to set it before it makes the pool.
    // The counters stay shared and can be read at any time.
    PixelAllocator allocator() const {
        return [allocated = allocated, released = released, limit = limit](std::size_t bytes)
                   -> Expected<PixelMemory, PixelBufferError> {
            // Checked before counting, so allocated holds granted requests only: with a limit of
            // 2, two calls succeed and the third is refused.
            if (allocated->load() >= limit)
                return unexpected(PixelBufferError::outOfMemory);
            ++*allocated;
            auto* data = static_cast<std::uint8_t*>(std::aligned_alloc(PixelBuffer::alignment,
                                                                       bytes));
            return PixelMemory(data, bytes, [released](std::uint8_t* memory, std::size_t) {
                ++*released;
                std::free(memory);
            });
        };
    }
};

PixelBufferPool makePool(const CountingAllocator& counting, std::size_t minimumCount = 3,
                         PixelFormat format = PixelFormat::bgra) {
    auto pool = PixelBufferPool::create({.format = format,
                                         .width = 64,
                                         .height = 32,
                                         .minimumCount = minimumCount,
                                         .allocator = counting.allocator()});
    EXPECT_TRUE(pool);
    return std::move(pool).value();
}

TEST(PixelBufferPoolTest, CreateMakesTheMinimumOrFails) {
    CountingAllocator counting;
    PixelBufferPool pool = makePool(counting, 4, PixelFormat::nv12);
    EXPECT_EQ(pool.size(), 4u);
    EXPECT_EQ(*counting.allocated, 4);
    EXPECT_EQ(pool.format(), PixelFormat::nv12);
    EXPECT_EQ(pool.width(), 64);
    EXPECT_EQ(pool.height(), 32);
    auto buffer = pool.take();
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->format(), PixelFormat::nv12);
    EXPECT_EQ(buffer->width(), 64);

    // In nv12 two neighbouring columns share one chroma sample, so a width of 63 is refused even
    // though the height is even.
    auto badSize = PixelBufferPool::create(
        {.format = PixelFormat::nv12, .width = 63, .height = 32, .allocator = {}});
    ASSERT_FALSE(badSize);
    EXPECT_EQ(badSize.error(), PixelBufferError::invalidSize);

    // The same odd width suits a one-channel mask pool, whose buffers read as CV_8UC1.
    auto masks = PixelBufferPool::create(
        {.format = PixelFormat::grey8, .width = 63, .height = 31, .minimumCount = 2, .allocator = {}});
    ASSERT_TRUE(masks);
    EXPECT_EQ(masks->format(), PixelFormat::grey8);
    auto mask = masks->take();
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->format(), PixelFormat::grey8);
    EXPECT_EQ(matView(*mask).type(), CV_8UC1);
    EXPECT_EQ(matView(*mask).size(), cv::Size(63, 31));

    // A pool that cannot make its minimum is not made, and what it had made is given back.
    CountingAllocator scarce;
    scarce.limit = 2;
    auto starved = PixelBufferPool::create(
        {.width = 8, .height = 8, .minimumCount = 3, .allocator = scarce.allocator()});
    ASSERT_FALSE(starved);
    EXPECT_EQ(starved.error(), PixelBufferError::outOfMemory);
    EXPECT_EQ(*scarce.released, 2);
}

TEST(PixelBufferPoolTest, HandsOutABufferAgainOnlyAfterItsLastReferenceIsGone) {
    CountingAllocator counting;
    PixelBufferPool pool = makePool(counting, 2);

    // The result of take() is a temporary that dies with the statement, so it adds no hold. That
    // leaves two for the check below: first and the pool.
    PixelBuffer first = *pool.take();
    PixelBuffer second = *pool.take();
    EXPECT_NE(first.data(), second.data());
    EXPECT_EQ(first.useCount(), 2) << "the pool keeps its own hold";

    // Another queue still holds `first` through a copy, and a QImage holds `second`.
    PixelBuffer queued = first;
    first = PixelBuffer();
    QImage drawing = imageView(second);
    second = PixelBuffer();

    PixelBuffer third = *pool.take();
    EXPECT_NE(third.data(), queued.data());
    EXPECT_NE(third.data(), drawing.constBits());
    EXPECT_EQ(pool.size(), 3u) << "every buffer was in use, so the pool grew";

    // Saved before the hold goes, because an emptied buffer no longer gives the address. It is
    // only compared, never read through.
    const std::uint8_t* queuedPixels = queued.data();
    queued = PixelBuffer();
    // third and drawing still hold the other two buffers, so the one that queued gave up is the
    // only one free.
    PixelBuffer again = *pool.take();
    EXPECT_EQ(again.data(), queuedPixels);

    const std::uint8_t* drawnPixels = drawing.constBits();
    drawing = QImage();
    // third and again are still held here, so the pool can only offer the buffer that the QImage
    // let go.
    EXPECT_EQ(pool.take()->data(), drawnPixels);
    EXPECT_EQ(pool.size(), 3u);
    EXPECT_EQ(*counting.allocated, 3);
}

TEST(PixelBufferPoolTest, CyclingWithinTheMinimumAllocatesNothing) {
    CountingAllocator counting;
    PixelBufferPool pool = makePool(counting, 4);
    std::set<const std::uint8_t*> seen;
    // The three holds end with each pass. Of 4 buffers at most 3 are in use, so one is free at
    // every take() and the pool has no reason to grow.
    for (int frame = 0; frame < 50; ++frame) {
        // Three frames in flight at a time, as a capture, a filter and a sender would hold them.
        PixelBuffer a = *pool.take();
        PixelBuffer b = *pool.take();
        PixelBuffer c = *pool.take();
        seen.insert({a.data(), b.data(), c.data()});
    }
    EXPECT_EQ(*counting.allocated, 4);
    EXPECT_EQ(pool.size(), 4u);
    // An upper bound and not an exact count, since the test does not fix which free buffer take()
    // picks.
    EXPECT_LE(seen.size(), 4u);
}

TEST(PixelBufferPoolTest, GrowthFailureIsReportedAndThePoolStaysUsable) {
    CountingAllocator counting;
    counting.limit = 1;
    PixelBufferPool pool = makePool(counting, 1);
    PixelBuffer held = *pool.take();
    // The only buffer is held and the limit of 1 is used up, so the pool must try to grow and is
    // refused.
    auto none = pool.take();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), PixelBufferError::outOfMemory);
    held = PixelBuffer();
    // This needs no new memory: the buffer that held gave up is free again, although the allocator
    // would still refuse.
    EXPECT_TRUE(pool.take());
}

TEST(PixelBufferPoolTest, BuffersOutliveTheirPoolAndAMovedFromPoolIsEmpty) {
    CountingAllocator counting;
    PixelBuffer kept;
    {
        PixelBufferPool pool = makePool(counting, 3);
        kept = *pool.take();
        // The old pool is used after the move on purpose: it must report size 0 and refuse take(),
        // not reach for buffers it has handed over.
        PixelBufferPool moved = std::move(pool);
        EXPECT_EQ(pool.size(), 0u);
        EXPECT_FALSE(pool.take());
        EXPECT_EQ(moved.size(), 3u);
    }
    EXPECT_EQ(*counting.released, 2) << "the free buffers go with the pool";
    // The pool's own hold ended with it, which brings the count from 2 down to 1.
    EXPECT_EQ(kept.useCount(), 1);
    kept.data()[0] = 1;  // still ours to write
    kept = PixelBuffer();
    EXPECT_EQ(*counting.released, 3);
}

TEST(PixelBufferPoolTest, ThreadsNeverShareABuffer) {
    CountingAllocator counting;
    PixelBufferPool pool = makePool(counting, 4);
    std::atomic<int> clashes{0};
    std::vector<std::thread> threads;
    for (int id = 1; id <= 4; ++id) {
        // id is captured by value because the loop changes it. Each thread fills with its own id,
        // so a foreign byte shows that another thread had the same pixels.
        threads.emplace_back([&pool, &clashes, id] {
            for (int round = 0; round < 200; ++round) {
                auto taken = pool.take();
                if (!taken) {
                    // A refused take counts as a clash too, so the one check after the join covers
                    // both kinds of failure.
                    ++clashes;
                    continue;
                }
                PixelBuffer buffer = std::move(taken).value();
                // Sent on to a second holder and back, as a frame crosses queues.
                PixelBuffer elsewhere = buffer;
                buffer = PixelBuffer();
                // 32 is the height makePool uses, so stride × 32 covers the whole plane, row
                // padding included.
                std::fill(elsewhere.data(), elsewhere.data() + elsewhere.stride() * 32,
                          static_cast<std::uint8_t>(id));
                // Gives the other threads a chance to run between the write and the check, when a
                // buffer handed out twice would be overwritten.
                std::this_thread::yield();
                for (std::size_t i = 0; i < elsewhere.stride() * 32; ++i) {
                    if (elsewhere.data()[i] != id) {
                        ++clashes;
                        break;
                    }
                }
            }
        });
    }
    // All threads must be done before the results are read, and before pool and clashes, which
    // they hold by reference, go out of scope.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(clashes, 0);
    EXPECT_EQ(pool.size(), 4u) << "four threads each hold one buffer at most";
}

}  // namespace
}  // namespace tessora::base
