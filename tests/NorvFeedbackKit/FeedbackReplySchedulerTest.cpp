/*
 * Runs the reply scheduler on a hand-driven clock, so due times pass and queued work runs only
 * when a test calls advance or pump. The fixture gives the scheduler two callbacks: one records
 * each check's trigger in `calls`, the other counts wakes. A test starts the scheduler, emits app
 * events or sets a date, moves the time and then reads those records. The split between acting and
 * pumping matters, because several tests assert that nothing has run before the pump.
 */
#include <gtest/gtest.h>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <vector>

#include "NorvFeedbackKit/FeedbackAppEvents.h"
#include "NorvFeedbackKit/FeedbackReplyScheduler.h"
#include "base/Awaitables.h"
#include "base/HostClock.h"
#include "base/ManualScheduler.h"
#include "base/QtTestApp.h"

namespace tessora::feedback {
namespace {

using T = ReplyCheckTrigger;

class FeedbackReplySchedulerTest : public testing::Test {
protected:
    void SetUp() override { tessora::test::qtTestApp(); }

    std::unique_ptr<FeedbackReplyScheduler> make(double launchDelay = 10) {
        // The lambda passes on to a member coroutine instead of being one, so a suspended check
        // keeps `this` and its arguments in its own frame and does not rely on the closure's
        // captures.
        auto check = [this](T trigger, base::CancelToken token) -> QCoro::Task<> {
            return record(trigger, std::move(token));
        };
        return std::make_unique<FeedbackReplyScheduler>(
            launchDelay, check, [this] { ++wakes; }, clock, timers, &events);
    }

    // A check that stays open for `checkSeconds`, so a cancellation can reach it.
    QCoro::Task<> record(T trigger, base::CancelToken token) {
        calls.push_back(trigger);
        if (checkSeconds <= 0) co_return;
        // Not inside the condition: g++ 12 mis-destroys a co_await operand of &&.
        const bool elapsed = co_await base::delay(timers, checkSeconds, token);
        if (!elapsed) ++cancelledChecks;
    }

    base::ManualClock clock;
    // Built from `clock`, which therefore has to be declared first.
    base::ManualScheduler timers{clock};
    FeedbackAppEvents events;
    std::vector<T> calls;
    int wakes = 0;
    double checkSeconds = 0;
    int cancelledChecks = 0;
};

TEST_F(FeedbackReplySchedulerTest, TheLaunchCheckComesAfterItsDelay) {
    auto scheduler = make(10);
    scheduler->start(true);
    timers.advance(9.9);
    EXPECT_TRUE(calls.empty());
    timers.advance(0.1);
    EXPECT_EQ(calls, std::vector<T>{T::launch});
}

TEST_F(FeedbackReplySchedulerTest, WithoutTheLaunchFlagOnlyTheObserversRun) {
    auto scheduler = make(10);
    scheduler->start(false);
    timers.advance(100);
    EXPECT_TRUE(calls.empty());
    // Events are not merged: two activations and one menu opening give three checks, in the order
    // of emission.
    Q_EMIT events.activated();
    Q_EMIT events.activated();
    Q_EMIT events.menuOpened();
    EXPECT_TRUE(calls.empty()) << "a check starts from a task of its own";
    timers.pump();
    EXPECT_EQ(calls, (std::vector<T>{T::activation, T::activation, T::menuOpened}));
}

TEST_F(FeedbackReplySchedulerTest, AWakeIsToldAndStartsNoCheck) {
    auto scheduler = make();
    scheduler->start(false);
    Q_EMIT events.woke();
    timers.pump();
    EXPECT_EQ(wakes, 1);
    EXPECT_TRUE(calls.empty());
}

TEST_F(FeedbackReplySchedulerTest, ANegativeLaunchDelayRunsAtOnce) {
    auto scheduler = make(-5);
    scheduler->start(true);
    timers.pump();
    EXPECT_EQ(calls, std::vector<T>{T::launch});
}

TEST_F(FeedbackReplySchedulerTest, StopEndsTheLaunchAndDisconnects) {
    auto scheduler = make(10);
    scheduler->start(true);
    // Stopping at 5 s leaves the launch check outstanding; the next 10 s would carry the clock to
    // 15, past its due time of 10.
    timers.advance(5);
    scheduler->stop();
    timers.advance(10);
    Q_EMIT events.activated();
    timers.pump();
    EXPECT_TRUE(calls.empty());
}

TEST_F(FeedbackReplySchedulerTest, StopCancelsALaunchCheckThatIsRunning) {
    // `record` reads this when a check begins, so it must be set before the launch check runs.
    checkSeconds = 30;
    auto scheduler = make(0);
    scheduler->start(true);
    timers.pump();
    ASSERT_EQ(calls, std::vector<T>{T::launch});
    scheduler->stop();
    timers.pump();
    EXPECT_EQ(cancelledChecks, 1);
}

TEST_F(FeedbackReplySchedulerTest, TheTimerIsArmedKeptClearedAndReArmed) {
    auto scheduler = make();
    scheduler->start(false);
    const double due = clock.wallTime() + 60;
    scheduler->scheduleNextCheck(due, 6);
    EXPECT_EQ(scheduler->armedDate(), due);
    // The same date keeps the timer and its tolerance.
    scheduler->scheduleNextCheck(due, 1);
    // The second call asked for 1, yet 6 stays, and a single pending delay shows that no second
    // timer was added.
    EXPECT_EQ(scheduler->armedTolerance(), 6);
    EXPECT_EQ(timers.pendingDelayed(), 1u);
    timers.advance(60);
    EXPECT_EQ(calls, std::vector<T>{T::timer});
    EXPECT_FALSE(scheduler->armedDate().has_value()) << "a spent timer counts as none";
    // The very same date after the fire arms a new one, which fires at once.
    scheduler->scheduleNextCheck(due, 6);
    // The clock already stands at `due` after the 60 s advance, so pumping alone is enough here.
    timers.pump();
    EXPECT_EQ(calls, (std::vector<T>{T::timer, T::timer}));

    scheduler->scheduleNextCheck(clock.wallTime() + 100, -3);
    // A negative tolerance is raised to 0.
    EXPECT_EQ(scheduler->armedTolerance(), 0);
    scheduler->scheduleNextCheck(std::nullopt, 0);
    EXPECT_FALSE(scheduler->armedDate().has_value());
    timers.advance(200);
    EXPECT_EQ(calls.size(), 2u);
    scheduler->scheduleNextCheck(std::nullopt, 0);
    EXPECT_EQ(timers.pendingDelayed(), 0u);
}

TEST_F(FeedbackReplySchedulerTest, ConnectivityRestoredChecksFromATask) {
    auto scheduler = make();
    scheduler->start(false);
    scheduler->connectivityRestored();
    EXPECT_TRUE(calls.empty());
    timers.pump();
    EXPECT_EQ(calls, std::vector<T>{T::connectivity});
}

TEST_F(FeedbackReplySchedulerTest, AReleasedSchedulerDoesNothing) {
    auto scheduler = make(10);
    scheduler->start(true);
    scheduler->scheduleNextCheck(clock.wallTime() + 5, 0);
    scheduler->connectivityRestored();
    // Three things are pending at this point: the launch at 10 s, the timer at 5 s and the queued
    // connectivity check. The 60 s advance below would reach them all.
    scheduler.reset();
    Q_EMIT events.activated();
    Q_EMIT events.woke();
    timers.advance(60);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(wakes, 0);
}

}  // namespace
}  // namespace tessora::feedback
