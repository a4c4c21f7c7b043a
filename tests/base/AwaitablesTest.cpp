/*
 * Checks where and when coroutines resume after hopTo and delay, and that a delay ends once,
 * either by its time or by its CancelToken. The fixture's member coroutines record what they see
 * after each co_await, and the tests judge those records. Tests with real timers use
 * QCoro::waitFor, which runs the event loop until the task ends. The ManualScheduler tests move
 * time by hand, so their results don't depend on the clock.
 */
#include "base/Awaitables.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "QtTestApp.h"
#include "base/HostClock.h"
#include "base/MainQueue.h"
#include "base/ManualScheduler.h"
#include "base/SerialQueue.h"

namespace tessora::base {
namespace {

using namespace std::chrono_literals;

struct Where {
    bool onQueue = false;
    bool onMain = false;
};

struct Waited {
    bool elapsed = false;
    bool onMain = false;
    double seconds = 0;
};

class AwaitablesTest : public testing::Test {
protected:
    // The Qt application must exist before an event loop can run. Draining keeps callbacks left by
    // an earlier test from running inside this one.
    void SetUp() override {
        test::qtTestApp();
        MainQueue::drain();
    }

    // Coroutines are members, not lambdas: a lambda's captures die with the temporary closure
    // while the coroutine is still suspended.
    QCoro::Task<Where> hopThere(SerialQueue& there) {
        Where where;
        co_await hopTo(there);
        where.onQueue = there.isCurrent();
        // Hopping back before the end lets the coroutine finish on the thread that waits for it.
        co_await hopTo(main);
        where.onMain = main.isCurrent();
        co_return where;
    }

    // The token is passed by value, but copies share one state, so a cancel() by the caller still
    // reaches this delay.
    QCoro::Task<Waited> wait(double seconds, CancelToken token) {
        const double start = HostClock::monotonicSeconds();
        Waited waited;
        waited.elapsed = co_await delay(seconds, token);
        waited.onMain = main.isCurrent();
        waited.seconds = HostClock::monotonicSeconds() - start;
        co_return waited;
    }

    // Writes through a reference, so the caller's flag must outlive the task.
    QCoro::Task<> hopHere(bool& reached) {
        co_await hopTo(main);
        reached = true;
    }

    // Starts the delay from the queue, yet expects to go on in main: delay picks the main loop and
    // not the executor it was awaited on.
    QCoro::Task<bool> waitOnQueue() {
        co_await hopTo(queue);
        const bool elapsed = co_await delay(0.002);
        co_return elapsed && main.isCurrent();
    }

    // Assigns elapsed only after resuming, so an empty optional tells the caller that the
    // coroutine is still suspended.
    QCoro::Task<> waitOn(Scheduler& scheduler, double seconds, CancelToken token,
                         std::optional<bool>& elapsed) {
        elapsed = co_await delay(scheduler, seconds, token);
    }

    MainQueue main;
    SerialQueue queue{"software.ombrelon.tessora.pipeline"};
};

TEST_F(AwaitablesTest, HopToResumesOnTheGivenQueue) {
    const Where where = QCoro::waitFor(hopThere(queue));
    EXPECT_TRUE(where.onQueue);
    EXPECT_TRUE(where.onMain);
}

TEST_F(AwaitablesTest, HopToTheCurrentExecutorGoesOnAtOnce) {
    bool reached = false;
    auto task = hopHere(reached);
    // No event loop has run yet, so the flag can be set only if hopTo went on without suspending.
    EXPECT_TRUE(reached) << "no round trip through the loop when already there";
    EXPECT_TRUE(task.isReady());
}

TEST_F(AwaitablesTest, DelayResumesOnTheMainLoopWhenTimeIsUp) {
    const Waited waited = QCoro::waitFor(wait(0.010, CancelToken()));
    EXPECT_TRUE(waited.elapsed);
    EXPECT_TRUE(waited.onMain);
    EXPECT_GE(waited.seconds, 0.009) << "never earlier than asked (1 ms for rounding)";
}

TEST_F(AwaitablesTest, CancelFromAnotherThreadEndsTheDelayEarlyWithFalse) {
    CancelToken token;
    // Cancels after 5 ms against a delay of 60 s. The 30 s limit below leaves plenty of room for a
    // slow machine and still tells a cancel from an expired timer.
    queue.after(0.005, [token]() mutable { token.cancel(); });
    const Waited waited = QCoro::waitFor(wait(60.0, token));
    EXPECT_FALSE(waited.elapsed);
    EXPECT_TRUE(waited.onMain);
    EXPECT_LT(waited.seconds, 30.0);
}

TEST_F(AwaitablesTest, AlreadyCancelledTokenGivesFalseWithoutSuspending) {
    CancelToken token;
    token.cancel();
    auto task = wait(60.0, token);
    // Asserted before waitFor, which would run the loop and hide a suspension.
    ASSERT_TRUE(task.isReady());
    EXPECT_FALSE(QCoro::waitFor(task).elapsed);
}

// Guards the weak State: the completion that loses (a late cancel, a timer after a cancel) must
// find nothing to resume.
TEST_F(AwaitablesTest, TheLosingCompletionDoesNothing) {
    CancelToken lateCancel;
    EXPECT_TRUE(QCoro::waitFor(wait(0.001, lateCancel)).elapsed);
    lateCancel.cancel();
    // Runs whatever the late cancel may have posted, so a wrong resume would happen inside this
    // test.
    MainQueue::drain();

    CancelToken early;
    auto task = wait(0.005, early);
    early.cancel();
    EXPECT_FALSE(QCoro::waitFor(task).elapsed);
    test::pumpUntil([] { return false; }, 15ms);  // past the timer's time
}

TEST_F(AwaitablesTest, DelayAwaitedOnAQueueResumesOnMain) {
    EXPECT_TRUE(QCoro::waitFor(waitOnQueue()));
}

// An empty expected value means the delay must still be waiting after the clock has moved by the
// advanced amount.
struct SchedulerDelayCase {
    const char* name;
    double seconds;
    double advanced;
    bool cancel;
    std::optional<bool> expected;
};

class SchedulerDelayTest : public AwaitablesTest,
                           public testing::WithParamInterface<SchedulerDelayCase> {};

TEST_P(SchedulerDelayTest, EndsWhenTheSchedulerReachesTheTimeOrOnCancel) {
    const auto& c = GetParam();
    ManualClock clock;
    ManualScheduler scheduler(clock);
    CancelToken token;
    std::optional<bool> elapsed;
    auto task = waitOn(scheduler, c.seconds, token, elapsed);
    scheduler.advance(c.advanced);
    if (c.cancel) {
        token.cancel();
        // cancel() must only schedule the resume. The coroutine goes on in the scheduler's pump(),
        // not inside the caller's cancel().
        EXPECT_FALSE(elapsed.has_value()) << "resumed inside cancel()";
        scheduler.pump();
    }
    EXPECT_EQ(elapsed, c.expected);
    // The notYet case ends here because its coroutine is still waiting, and the cancel below would
    // rightly finish it.
    if (!c.expected) return;
    // The losing completion finds nothing to resume.
    token.cancel();
    // Goes past the original deadline: the cancelled case stands at 1.0 and moves by 3.0 to 4.0,
    // well after 2.0. For the negative case this adds 0.
    scheduler.advance(c.seconds + 1);
    EXPECT_EQ(elapsed, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SchedulerDelayTest,
    testing::Values(SchedulerDelayCase{"timeUp", 2.0, 2.0, false, true},
                    SchedulerDelayCase{"notYet", 2.0, 1.999, false, std::nullopt},
                    SchedulerDelayCase{"negativeIsNow", -1.0, 0.0, false, true},
                    SchedulerDelayCase{"cancelledWhileWaiting", 2.0, 1.0, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AwaitablesTest, SchedulerDelayWithACancelledTokenGivesFalseAtOnce) {
    ManualClock clock;
    ManualScheduler scheduler(clock);
    CancelToken token;
    token.cancel();
    std::optional<bool> elapsed;
    auto task = waitOn(scheduler, 5.0, token, elapsed);
    EXPECT_EQ(elapsed, std::optional<bool>(false));
    // The refused delay must not leave a timer behind in the scheduler.
    EXPECT_EQ(scheduler.pendingDelayed(), 0u);
}

}  // namespace
}  // namespace tessora::base
