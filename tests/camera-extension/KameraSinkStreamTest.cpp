/*
 * Tests the stream that pulls app frames from one admitted client, relays its pictures and hands
 * the slots back. A start opens a wait that either a frame or a timeout ends; the next wait
 * follows, and a generation number lets a wait from before a stop end without effect. The loop's
 * clock is moved by hand. Slots hold their own number in the first byte, so a relayed picture
 * shows which slot it came from.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "ManualLoop.h"
#include "base/Log.h"
#include "camera-extension/KameraSinkStream.h"

namespace tessora::camera {
namespace {

constexpr std::uint64_t ms = 1'000'000;
constexpr KameraSinkStream::ClientId app = 1;
constexpr KameraSinkStream::ClientId other = 2;

class KameraSinkStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto writer = FrameSlotWriter::create(FrameSlotLayout::packed(16, 8));
        ASSERT_TRUE(writer);
        for (int slot = 0; slot < writer->layout().slotCount; ++slot) {
            *writer->slot(slot) = static_cast<std::byte>(slot);  // slot number in the first byte
        }
        // The reader gets its own duplicate of the descriptor, because the writer goes away when
        // SetUp returns while the tests still read the slots.
        auto reader = FrameSlotReader::map(UniqueFd(::dup(writer->fd())),
                                           writer->layout().poolMessage());
        ASSERT_TRUE(reader);
        slots = std::make_shared<const FrameSlotReader>(std::move(*reader));
    }

    SinkFrame frame(int slot) const { return {slots, {slot, ++seq, 0, 16, 8}}; }

    base::LogCapture capture;
    ManualLoop loop;
    std::shared_ptr<const FrameSlotReader> slots;
    mutable std::int64_t seq = 0;
    std::vector<int> relayed;  // first byte of each relayed picture
    std::vector<std::pair<KameraSinkStream::ClientId, int>> released;
    KameraSinkStream sink{
        loop,
        [this](const BgraFrame& picture) {
            relayed.push_back(std::to_integer<int>(*picture.data));
            order += 'r';
        },
        [this](KameraSinkStream::ClientId id, int slot) {
            released.emplace_back(id, slot);
            order += 'l';
        }};
    std::string order;  // r: relayed, l: released
};

TEST_F(KameraSinkStreamTest, AFrameEndsTheWaitAtOnceAndIsReleasedAfterItsRelay) {
    sink.admit(app);
    sink.start();
    EXPECT_TRUE(sink.running());
    EXPECT_TRUE(sink.waiting());
    sink.offer(app, frame(3));
    sink.offer(app, frame(4));  // the next pull waits already
    EXPECT_EQ(relayed, (std::vector<int>{3, 4}));
    EXPECT_EQ(released, (std::vector<std::pair<KameraSinkStream::ClientId, int>>{{app, 3}, {app, 4}}));
    // Strict alternation: a slot goes back only after its picture was relayed, since a released
    // slot is free for reuse.
    EXPECT_EQ(order, "rlrl");
    EXPECT_TRUE(sink.waiting());
    EXPECT_EQ(loop.timerCount(), 1u);
}

TEST_F(KameraSinkStreamTest, TwentyFiveEmptyPullsSlowTheLoopOnce) {
    sink.admit(app);
    sink.start();
    for (int miss = 1; miss <= 21; ++miss) {
        loop.advance(5 * ms);
        ASSERT_EQ(sink.idleMisses(), miss);
    }
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{
                  "notice provider Senke: 20-mal kein Bild von der App, frage seltener"});
    // The first 21 misses came 5 ms apart, 105 ms in all. From then on a wait lasts 50 ms: miss 22
    // falls at 155 ms, miss 25 at 305 ms.
    loop.advance(49 * ms);
    EXPECT_EQ(sink.idleMisses(), 21);
    loop.advance(1 * ms);
    EXPECT_EQ(sink.idleMisses(), 22);
    loop.advance(3 * 50 * ms);
    EXPECT_EQ(sink.idleMisses(), 25);
    EXPECT_EQ(capture.lines().size(), 1u);

    sink.offer(app, frame(0));  // one frame restores the pace
    EXPECT_EQ(sink.idleMisses(), 0);
    loop.advance(5 * ms);
    EXPECT_EQ(sink.idleMisses(), 1);
}

TEST_F(KameraSinkStreamTest, StopThenStartLeavesExactlyOnePullChain) {
    sink.admit(app);
    sink.start();
    const std::int64_t first = sink.generation();
    sink.stop();
    sink.start();
    // Stop and start together move it by two, so the old wait can be told from the new one.
    EXPECT_EQ(sink.generation(), first + 2);
    // The wait from before the stop times out alongside the new one and ends there.
    for (int step = 1; step <= 4; ++step) {
        loop.advance(5 * ms);
        // Both waits time out in the first step, yet the count is 1: the stale one neither counts
        // nor renews itself.
        EXPECT_EQ(sink.idleMisses(), step);
        EXPECT_EQ(loop.timerCount(), 1u);
    }
}

// Guards against a stale wait's timer firing into a stream that is gone.
TEST_F(KameraSinkStreamTest, DestroyedStreamLeavesNoWaitBehind) {
    {
        // No frame is offered, so the callbacks are not needed and may be empty. After the stop
        // and second start, waits of two generations can be pending when the stream ends.
        KameraSinkStream gone(loop, {}, {});
        gone.admit(app);
        gone.start();
        gone.stop();
        gone.start();
    }
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST_F(KameraSinkStreamTest, AFrameForAStalePullIsDroppedAndReleased) {
    sink.admit(app);
    sink.start();
    sink.stop();
    sink.offer(app, frame(2));
    EXPECT_TRUE(relayed.empty());
    // A slot goes back even when its picture is not used; otherwise the client would run short of
    // slots.
    EXPECT_EQ(released, (std::vector<std::pair<KameraSinkStream::ClientId, int>>{{app, 2}}));
    // Lets the wait left over from the stop run out: it counts no miss and starts no successor.
    loop.advance(100 * ms);
    EXPECT_EQ(loop.timerCount(), 0u);
    EXPECT_EQ(sink.idleMisses(), 0);
}

TEST_F(KameraSinkStreamTest, OnlyTheStoredClientsLossStopsTheStream) {
    sink.admit(app);
    sink.start();
    sink.offer(other, frame(1));  // not the stored client: not pulled from
    EXPECT_TRUE(relayed.empty());
    EXPECT_EQ(released.back(), (std::pair<KameraSinkStream::ClientId, int>{other, 1}));

    const std::int64_t generation = sink.generation();
    sink.clientLost(other);
    EXPECT_TRUE(sink.running());
    EXPECT_EQ(sink.generation(), generation);
    sink.offer(app, frame(2));
    EXPECT_EQ(relayed, std::vector<int>{2});

    sink.clientLost(app);
    EXPECT_FALSE(sink.running());
    EXPECT_FALSE(sink.client());
    EXPECT_EQ(sink.generation(), generation + 1);
    loop.advance(100 * ms);
    EXPECT_EQ(loop.timerCount(), 0u);
    EXPECT_EQ(sink.idleMisses(), 0);
}

TEST_F(KameraSinkStreamTest, AClientAdmittedWhileRunningIsPulledFromAfterTheNextStart) {
    sink.start();
    // Running without a client opens no wait, and admitting one does not either, so the first
    // frame below is released without a relay. The second start, with no stop between, begins the
    // pulling.
    EXPECT_FALSE(sink.waiting());
    sink.admit(app);
    sink.offer(app, frame(5));
    EXPECT_TRUE(relayed.empty());
    EXPECT_EQ(released.size(), 1u);
    sink.start();
    sink.offer(app, frame(5));
    EXPECT_EQ(relayed, std::vector<int>{5});
}

}  // namespace
}  // namespace tessora::camera
