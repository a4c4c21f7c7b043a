#include "base/HostClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace tessora::base {
namespace {

TEST(HostClockTest, MonotonicNeverGoesBack) {
    double previous = HostClock::monotonicSeconds();
    for (int i = 0; i < 10'000; ++i) {
        const double now = HostClock::monotonicSeconds();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(HostClockTest, ClocksAgreeWithTheSystem) {
    const double monotonic = HostClock::monotonicSeconds();
    const double boot = HostClock::bootSeconds();
    EXPECT_GT(monotonic, 0);
    EXPECT_GE(boot, monotonic) << "boot time also counts the time asleep";
    EXPECT_NEAR(HostClock::wallTime(), double(std::time(nullptr)), 2.0);

    const SystemClock system;
    EXPECT_NEAR(system.monotonicSeconds(), HostClock::monotonicSeconds(), 1.0);
    EXPECT_NEAR(system.bootSeconds(), HostClock::bootSeconds(), 1.0);
    EXPECT_NEAR(system.wallTime(), HostClock::wallTime(), 1.0);
}

struct ManualClockCase {
    std::string name;
    std::function<void(ManualClock&)> step;
    double monotonic;
    double boot;
    double wall;
};

class ManualClockTest : public testing::TestWithParam<ManualClockCase> {};

TEST_P(ManualClockTest, MovesOnlyAsTold) {
    ManualClock clock({.monotonic = 10, .boot = 20, .wall = 1000});
    GetParam().step(clock);
    const Clock& asClock = clock;
    EXPECT_DOUBLE_EQ(asClock.monotonicSeconds(), GetParam().monotonic);
    EXPECT_DOUBLE_EQ(asClock.bootSeconds(), GetParam().boot);
    EXPECT_DOUBLE_EQ(asClock.wallTime(), GetParam().wall);
}

INSTANTIATE_TEST_SUITE_P(
    ManualClock, ManualClockTest,
    testing::Values(
        ManualClockCase{"untouched", [](ManualClock&) {}, 10, 20, 1000},
        ManualClockCase{"advance", [](ManualClock& c) { c.advance(2.5); }, 12.5, 22.5, 1002.5},
        ManualClockCase{"sleep", [](ManualClock& c) { c.sleep(60); }, 10, 80, 1060},
        ManualClockCase{"wallSetBack", [](ManualClock& c) { c.setWallTime(500); }, 10, 20, 500},
        ManualClockCase{"mixed",
                        [](ManualClock& c) {
                            c.advance(1);
                            c.sleep(3);
                            c.setWallTime(2000);
                            c.advance(0.5);
                        },
                        11.5, 24.5, 2000.5}),
    [](const testing::TestParamInfo<ManualClockCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tessora::base
