#include "base/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "QtTestApp.h"
#include "base/MainQueue.h"
#include "base/SerialQueue.h"

namespace tessora::base {
namespace {

using namespace std::chrono_literals;

constexpr Timer::Params fastBeat{.interval = 0.003};

class TimerTest : public testing::Test {
protected:
    // Called from onFire, on the queue.
    void countFire() {
        {
            std::lock_guard lock(sperre);
            ++m_fires;
        }
        fired.notify_all();
    }

    int fires() {
        std::lock_guard lock(sperre);
        return m_fires;
    }

    // The bound only keeps a broken timer from hanging the test.
    bool waitForFires(int count) {
        std::unique_lock lock(sperre);
        return fired.wait_for(lock, 5s, [&] { return m_fires >= count; });
    }

    // Waits on the queue for several beats; a timer that still fired would have done so by then.
    void waitSeveralBeats() {
        auto later = std::make_shared<std::promise<void>>();
        auto laterRan = later->get_future();
        queue.after(8 * fastBeat.interval, [later] { later->set_value(); });
        ASSERT_EQ(laterRan.wait_for(5s), std::future_status::ready);
        ASSERT_TRUE(queue.sync([] {}));
    }

    std::mutex sperre;
    std::condition_variable fired;
    int m_fires = 0;
    // Last, so it stops (and no onFire runs) before the members above go.
    SerialQueue queue{"software.ombrelon.tessora.detect"};
};

TEST_F(TimerTest, FiresRepeatedlyOnItsQueue) {
    std::atomic<bool> offQueue{false};
    Timer timer(queue, fastBeat, [&] {
        if (!queue.isCurrent()) offQueue = true;
        countFire();
    });
    EXPECT_FALSE(timer.isRunning());
    timer.start();
    EXPECT_TRUE(timer.isRunning());
    EXPECT_TRUE(waitForFires(3));
    timer.cancel();
    EXPECT_FALSE(timer.isRunning());
    EXPECT_FALSE(offQueue);
}

TEST_F(TimerTest, CancelInsideOnFireEndsTheBeatAtOnce) {
    std::optional<Timer> timer;
    timer.emplace(queue, fastBeat, [&] {
        countFire();
        if (fires() == 3) timer->cancel();
    });
    timer->start();
    ASSERT_TRUE(waitForFires(3));
    waitSeveralBeats();
    EXPECT_EQ(fires(), 3);
}

// Guards owners that free what onFire uses right after cancel(): a fire already running on the
// queue must have returned before cancel() does.
TEST_F(TimerTest, CancelFromAnotherThreadWaitsForTheRunningFire) {
    std::atomic<bool> inFire{false};
    Timer timer(queue, fastBeat, [&] {
        inFire = true;
        countFire();
        std::this_thread::sleep_for(20ms);
        inFire = false;
    });
    timer.start();
    ASSERT_TRUE(waitForFires(1));
    timer.cancel();
    EXPECT_FALSE(inFire.load());
    const int firesAtCancel = fires();
    waitSeveralBeats();
    EXPECT_EQ(fires(), firesAtCancel);
}

TEST_F(TimerTest, CancelIsSafeBeforeStartAndTwice) {
    Timer timer(queue, fastBeat, [&] { countFire(); });
    timer.cancel();
    timer.start();
    timer.cancel();
    timer.cancel();
    waitSeveralBeats();
    EXPECT_EQ(fires(), 0);
}

TEST_F(TimerTest, StartsAgainAfterCancel) {
    Timer timer(queue, fastBeat, [&] { countFire(); });
    timer.start();
    ASSERT_TRUE(waitForFires(1));
    timer.cancel();
    const int firesAtCancel = fires();
    timer.start();
    EXPECT_TRUE(timer.isRunning());
    EXPECT_TRUE(waitForFires(firesAtCancel + 1));
}

TEST_F(TimerTest, DestructionStopsTheBeat) {
    {
        Timer timer(queue, fastBeat, [&] { countFire(); });
        timer.start();
        ASSERT_TRUE(waitForFires(1));
    }
    const int firesAtDestruction = fires();
    waitSeveralBeats();
    EXPECT_EQ(fires(), firesAtDestruction);
}

// Guards the shared copy of onFire: a timer destroyed by its own callback must not free the
// callback while it runs.
TEST_F(TimerTest, MayBeDestroyedFromItsOwnOnFire) {
    std::optional<Timer> timer;
    auto capturedByOnFire = std::make_shared<int>(7);
    timer.emplace(queue, fastBeat, [this, &timer, capturedByOnFire] {
        timer.reset();
        EXPECT_EQ(*capturedByOnFire, 7);
        countFire();
    });
    timer->start();
    ASSERT_TRUE(waitForFires(1));
    waitSeveralBeats();
    EXPECT_EQ(fires(), 1);
    EXPECT_EQ(capturedByOnFire.use_count(), 1) << "onFire outlived its timer";
}

TEST(TimerOnMainQueueTest, FiresOnTheMainLoop) {
    test::qtTestApp();
    MainQueue main;
    int fires = 0;
    bool offMain = false;
    Timer timer(main, {.interval = 0.003, .leeway = 0.001}, [&] {
        if (!main.isCurrent()) offMain = true;
        ++fires;
    });
    timer.start();
    EXPECT_TRUE(test::pumpUntil([&] { return fires >= 3; }));
    timer.cancel();
    const int firesAtCancel = fires;
    test::pumpUntil([] { return false; }, 20ms);
    EXPECT_EQ(fires, firesAtCancel);
    EXPECT_FALSE(offMain);
}

}  // namespace
}  // namespace tessora::base
