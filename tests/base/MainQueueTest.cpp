/*
 * Checks MainQueue, which runs tasks on the main thread through the Qt event loop. The test body
 * is itself the main thread, so posted tasks stay pending until it calls drain() or pumpUntil(). A
 * SerialQueue or a plain thread plays the other side where a call has to come from elsewhere. The
 * fixture makes sure the Qt application exists before draining.
 */
#include "base/MainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QtTestApp.h"
#include "base/SerialQueue.h"

namespace tessora::base {
namespace {

using namespace std::chrono_literals;

class MainQueueTest : public testing::Test {
protected:
    void SetUp() override {
        test::qtTestApp();
        MainQueue::drain();  // leftovers of earlier tests are theirs
    }
};

TEST_F(MainQueueTest, RunsPostedTasksInOrderWhenTheLoopRuns) {
    MainQueue main;
    std::vector<int> order;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) main.post([&order, i] { order.push_back(i); });
    });
    // After the join all 100 tasks are posted and the poster is gone, so order can be read here
    // without a lock.
    poster.join();
    EXPECT_TRUE(order.empty()) << "post() must never run inline";
    MainQueue::drain();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(MainQueueTest, DrainRunsOnlyWhatWasPostedBefore) {
    MainQueue main;
    std::vector<std::string> order;
    main.async([&] {
        order.push_back("first");
        main.post([&] { order.push_back("posted by first"); });
    });
    // The inner task is posted while this drain is running and must wait for the next one. A drain
    // that ran until the queue was empty would not return for a task that keeps posting itself.
    MainQueue::drain();
    EXPECT_EQ(order, (std::vector<std::string>{"first"}));
    MainQueue::drain();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "posted by first"}));
}

TEST_F(MainQueueTest, IsCurrentOnlyOnTheMainThread) {
    MainQueue main;
    SerialQueue queue("software.ombrelon.tessora.session");
    EXPECT_TRUE(main.isCurrent());
    // Starts as true so that false afterwards proves the lambda ran and wrote it.
    bool fromQueue = true;
    ASSERT_TRUE(queue.sync([&] { fromQueue = main.isCurrent(); }));
    EXPECT_FALSE(fromQueue);
    EXPECT_EQ(main.label(), "software.ombrelon.tessora.main");
}

TEST_F(MainQueueTest, SyncFromAQueueWaitsForTheMainLoop) {
    MainQueue main;
    SerialQueue queue("software.ombrelon.tessora.session");
    std::atomic<bool> synced{false};
    std::atomic<bool> ranOnMain{false};
    queue.post([&] {
        bool onMain = false;
        if (main.sync([&] { onMain = main.isCurrent(); })) ranOnMain = onMain;
        // Set last, so that ranOnMain is final once the main thread sees it.
        synced = true;
    });
    // The queue's thread is blocked in main.sync until the main loop runs its task. The main
    // thread therefore has to pump here; simply blocking would leave both waiting for each other.
    EXPECT_TRUE(test::pumpUntil([&] { return synced.load(); }));
    EXPECT_TRUE(ranOnMain);

    bool inline_ = false;
    EXPECT_TRUE(main.sync([&] { inline_ = true; }));
    EXPECT_TRUE(inline_) << "sync() on the main thread runs at once";
}

TEST_F(MainQueueTest, DestroyingItDropsPendingTasks) {
    auto main = std::make_unique<MainQueue>();
    auto captured = std::make_shared<int>(0);
    bool ran = false;
    main->post([captured, &ran] { ran = true; });
    main->after(0, [captured, &ran] { ran = true; });
    main.reset();
    // Both tasks captured a copy of the pointer. A count of 1 right after the reset shows that the
    // tasks were destroyed with the queue and not merely skipped later.
    EXPECT_EQ(captured.use_count(), 1);
    MainQueue::drain();
    // The condition never holds, so this pumps for the whole 10 ms and gives the delayed task a
    // chance to fire wrongly.
    test::pumpUntil([] { return false; }, 10ms);
    EXPECT_FALSE(ran);
}

TEST_F(MainQueueTest, AfterRunsOnTheMainLoopUnlessCancelled) {
    MainQueue main;
    SerialQueue queue("software.ombrelon.tessora.session");
    bool due = false;
    bool cancelledRan = false;
    std::atomic<bool> fromQueueRan{false};
    std::atomic<bool> fromQueueOnMain{false};
    bool last = false;

    main.after(0.002, [&] { due = true; });
    main.after(0.002, [&] { cancelledRan = true; }).cancel();
    ASSERT_TRUE(queue.sync([&] {
        main.after(0.002, [&] {
            // Stored before fromQueueRan, which the wait below watches, so the answer is there
            // when the wait ends.
            fromQueueOnMain = main.isCurrent();
            fromQueueRan = true;
        });
    }));
    // Its delay of 0.010 is longer than the 0.002 of the others, so once it has run the cancelled
    // task would have been due as well.
    main.after(0.010, [&] { last = true; });

    ASSERT_TRUE(test::pumpUntil([&] { return last && fromQueueRan; }));
    EXPECT_TRUE(due);
    EXPECT_FALSE(cancelledRan);
    EXPECT_TRUE(fromQueueOnMain);
}

}  // namespace
}  // namespace tessora::base
