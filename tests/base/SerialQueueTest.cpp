#include "base/SerialQueue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessora::base {
namespace {

using namespace std::chrono_literals;

const std::string pipelineLabel = "software.ombrelon.tessora.pipeline";

// A generous bound, so a broken queue fails the test instead of hanging it.
template <class T>
bool arrives(std::future<T>& future) {
    return future.wait_for(5s) == std::future_status::ready;
}

TEST(SerialQueueTest, KeepsEachPostersOrderAcrossThreads) {
    SerialQueue queue(pipelineLabel);
    constexpr int posters = 4;
    constexpr int tasksEach = 500;
    std::vector<std::pair<int, int>> seen;  // touched only on the queue
    std::vector<std::thread> threads;
    for (int poster = 0; poster < posters; ++poster) {
        threads.emplace_back([&, poster] {
            for (int i = 0; i < tasksEach; ++i) {
                queue.async([&seen, poster, i] { seen.emplace_back(poster, i); });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(queue.sync([] {}));

    ASSERT_EQ(seen.size(), std::size_t(posters * tasksEach));
    std::vector<int> expected(posters, 0);
    for (const auto& [poster, i] : seen) EXPECT_EQ(i, expected[poster]++) << "poster " << poster;
}

TEST(SerialQueueTest, IsCurrentOnlyOnItsOwnThread) {
    SerialQueue queue(pipelineLabel);
    SerialQueue other("software.ombrelon.tessora.session");
    bool inside = false;
    bool insideOther = true;
    ASSERT_TRUE(queue.sync([&] {
        inside = queue.isCurrent();
        insideOther = other.isCurrent();
    }));
    EXPECT_TRUE(inside);
    EXPECT_FALSE(insideOther);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(queue.label(), pipelineLabel);
}

struct ThreadNameCase {
    std::string label;
    std::string threadName;
};

class SerialQueueThreadName : public testing::TestWithParam<ThreadNameCase> {};

TEST_P(SerialQueueThreadName, IsTheLastLabelComponentCutTo15Characters) {
    SerialQueue queue(GetParam().label);
    char name[16] = {};
    ASSERT_TRUE(queue.sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); }));
    EXPECT_EQ(name, GetParam().threadName);
    EXPECT_EQ(queue.label(), GetParam().label);
}

INSTANTIATE_TEST_SUITE_P(
    SerialQueue, SerialQueueThreadName,
    testing::Values(ThreadNameCase{"software.ombrelon.tessora.detect", "detect"},
                    ThreadNameCase{"software.ombrelon.tessora.formatkeeperqueue",
                                   "formatkeeperque"},
                    ThreadNameCase{"plain", "plain"},
                    ThreadNameCase{"ends.with.dot.", "ends.with.dot."}),
    [](const testing::TestParamInfo<ThreadNameCase>& info) {
        // gtest names allow only alphanumerics and '_'
        std::string name;
        for (char c : info.param.threadName) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name + "_" + std::to_string(info.index);
    });

TEST(SerialQueueTest, SyncFromInsideTheQueueRunsInline) {
    SerialQueue queue(pipelineLabel);
    std::vector<int> order;
    ASSERT_TRUE(queue.sync([&] {
        order.push_back(1);
        queue.post([&] { order.push_back(4); });
        EXPECT_TRUE(queue.sync([&] { order.push_back(2); }));
        order.push_back(3);
    }));
    ASSERT_TRUE(queue.sync([] {}));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(SerialQueueTest, SyncPassesTheTasksExceptionAndTheQueueGoesOn) {
    SerialQueue queue(pipelineLabel);
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("kaputt"); }), std::runtime_error);
    bool ran = false;
    EXPECT_TRUE(queue.sync([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(SerialQueueTest, DelayedTasksRunByDueTime) {
    SerialQueue queue(pipelineLabel);
    std::vector<std::string> order;  // touched only on the queue
    std::promise<void> last;
    auto lastRan = last.get_future();
    // Scheduled from the queue itself, so none can start before all are in.
    ASSERT_TRUE(queue.sync([&] {
        queue.after(0.030, [&] {
            order.push_back("d");
            last.set_value();
        });
        queue.after(0.010, [&] { order.push_back("a"); });
        queue.after(0.020, [&] { order.push_back("c"); });
        queue.after(0.010, [&] { order.push_back("b"); });
    }));
    ASSERT_TRUE(arrives(lastRan));
    ASSERT_TRUE(queue.sync([] {}));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(SerialQueueTest, DueTaskDoesNotOvertakeTasksAlreadyWaiting) {
    SerialQueue queue(pipelineLabel);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::vector<std::string> order;
    queue.post([gate] { gate.wait(); });
    queue.after(0, [&] { order.push_back("delayed"); });
    queue.post([&] { order.push_back("posted"); });
    release.set_value();
    std::promise<void> done;
    auto finished = done.get_future();
    queue.after(0.005, [&] { done.set_value(); });
    ASSERT_TRUE(arrives(finished));
    ASSERT_TRUE(queue.sync([] {}));
    EXPECT_EQ(order, (std::vector<std::string>{"posted", "delayed"}));
}

TEST(SerialQueueTest, CancelledDelayedTaskNeverRuns) {
    SerialQueue queue(pipelineLabel);
    std::atomic<int> ran{0};

    // On the queue's thread the cancel certainly comes first, even for a task already due.
    ASSERT_TRUE(queue.sync([&] {
        CancelToken token = queue.after(0, [&] { ++ran; });
        token.cancel();
    }));
    // From another thread, well before it is due.
    CancelToken token = queue.after(0.005, [&] { ++ran; });
    token.cancel();

    std::promise<void> later;
    auto laterRan = later.get_future();
    queue.after(0.015, [&] { later.set_value(); });
    ASSERT_TRUE(arrives(laterRan));
    ASSERT_TRUE(queue.sync([] {}));
    EXPECT_EQ(ran.load(), 0);
}

TEST(SerialQueueTest, StopRunsPostedTasksAndDropsDelayedOnes) {
    SerialQueue queue(pipelineLabel);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    int ran = 0;  // read only after the queue has stopped
    auto heldByDelayed = std::make_shared<int>(0);

    queue.post([gate] { gate.wait(); });
    queue.post([&] { ++ran; });
    queue.after(60, [heldByDelayed] {});
    std::thread stopper([&] { queue.stop(); });
    // Lets stop() begin while the first task still blocks; the test holds either way.
    std::this_thread::sleep_for(10ms);
    release.set_value();
    stopper.join();

    EXPECT_EQ(ran, 1);
    EXPECT_EQ(heldByDelayed.use_count(), 1) << "the delayed task was not released";
}

TEST(SerialQueueTest, StoppedQueueRunsNothingAndStopsTwice) {
    SerialQueue queue(pipelineLabel);
    queue.stop();
    queue.stop();

    auto captured = std::make_shared<int>(0);
    bool ran = false;
    queue.post([captured, &ran] { ran = true; });
    queue.after(0, [captured, &ran] { ran = true; });
    EXPECT_FALSE(queue.sync([&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(captured.use_count(), 1) << "refused tasks must be released at once";
}

TEST(SerialQueueTest, StopFromItsOwnTaskDropsTheRestWithoutDeadlock) {
    SerialQueue queue(pipelineLabel);
    bool laterRan = false;
    ASSERT_TRUE(queue.sync([&] {
        queue.post([&] { laterRan = true; });
        queue.stop();
    }));
    queue.stop();
    EXPECT_FALSE(laterRan);
}

// Guards the shared core: a queue freed by its own task must leave its thread something valid to
// finish on, and must not try to join itself.
TEST(SerialQueueTest, DestroyedFromItsOwnTaskLetsTheThreadFinish) {
    auto queue = std::make_shared<SerialQueue>(pipelineLabel);
    std::promise<void> mainLetGo;
    // Shared, because the queue's thread may still be inside set_value() when the test ends.
    auto destroyed = std::make_shared<std::promise<void>>();
    auto destroyedDone = destroyed->get_future();
    queue->post([keep = queue, letGo = mainLetGo.get_future().share(), destroyed]() mutable {
        letGo.wait();
        keep.reset();  // the last owner: ~SerialQueue runs here, on the queue's own thread
        destroyed->set_value();
    });
    queue.reset();
    mainLetGo.set_value();
    EXPECT_TRUE(arrives(destroyedDone));
}

// A poster on another thread must be done with the queue once its task has run, since the task's
// owner may free the queue right then (the thread-sanitizer build sees a late wake-up).
TEST(SerialQueueTest, MayBeFreedAsSoonAsATaskPostedFromAnotherThreadHasRun) {
    for (int round = 0; round < 100; ++round) {
        auto queue = std::make_unique<SerialQueue>(pipelineLabel);
        std::promise<void> ran;
        auto done = ran.get_future();
        std::thread poster([&] { queue->post([&ran] { ran.set_value(); }); });
        const bool arrived = arrives(done);
        if (arrived) queue.reset();
        poster.join();
        ASSERT_TRUE(arrived) << "round " << round;
    }
}

}  // namespace
}  // namespace tessora::base
