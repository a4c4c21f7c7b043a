/*
 * Checks that a ManualScheduler runs tasks only when the test pumps it or advances its clock:
 * posted tasks in posting order, delayed ones in order of due time. Each test records what ran in
 * a vector captured by reference and compares it at the end.
 */
#include "base/ManualScheduler.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessora::base {
namespace {

TEST(ManualSchedulerTest, RunsNothingUntilPumpedThenInOrder) {
    ManualClock uhr;
    ManualScheduler s(uhr);
    std::vector<std::string> lauf;
    s.post([&] { lauf.push_back("a"); });
    s.post([&] {
        lauf.push_back("b");
        s.post([&] { lauf.push_back("c"); });
    });
    EXPECT_TRUE(lauf.empty());
    EXPECT_TRUE(s.isCurrent());
    // The count includes the task that "b" posts during the pump: 2 queued before plus 1 gives 3.
    EXPECT_EQ(s.pump(), 3u);
    EXPECT_EQ(lauf, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ManualSchedulerTest, DelayedTasksComeDueAsTheClockAdvances) {
    ManualClock uhr;
    ManualScheduler s(uhr);
    std::vector<std::pair<std::string, double>> lauf;
    const double start = uhr.monotonicSeconds();
    auto merke = [&](std::string n) { return [&, n] { lauf.emplace_back(n, uhr.monotonicSeconds() - start); }; };
    s.after(2.0, merke("zwei"));
    s.after(0.5, merke("halb"));
    s.after(2.0, merke("zwei-b"));
    CancelToken weg = s.after(1.0, merke("weg"));
    weg.cancel();
    // The outer task runs at 1.5 and the inner one is due 0.25 later, at 1.75, so advance(10) must
    // still run it before the tasks at 2.0.
    s.after(1.5, [&] { s.after(0.25, merke("kette")); });
    EXPECT_EQ(s.pump(), 0u);
    EXPECT_DOUBLE_EQ(s.nextDue() - start, 0.5);
    s.advance(0.4);
    EXPECT_TRUE(lauf.empty());
    s.advance(10);
    EXPECT_EQ(lauf, (std::vector<std::pair<std::string, double>>{
                        {"halb", 0.5}, {"kette", 1.75}, {"zwei", 2.0}, {"zwei-b", 2.0}}));
    EXPECT_EQ(s.pendingDelayed(), 0u);
    EXPECT_LT(s.nextDue(), 0);
}

}  // namespace
}  // namespace tessora::base
