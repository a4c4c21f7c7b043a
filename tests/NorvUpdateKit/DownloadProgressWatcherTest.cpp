// Progress reports on an injected clock: at most one every 0.2 s, capped at the total, and one
// final whole-size report, after which nothing more is forwarded.

#include "NorvUpdateKit/DownloadProgressWatcher.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessora::update {
namespace {

struct Observation {
    double at;
    std::int64_t received;
};

struct WatcherCase {
    const char* label;
    std::vector<Observation> observations;
    std::vector<std::int64_t> reported;  // received values of the reports, finish included
};

class DownloadProgressWatcherTest : public ::testing::TestWithParam<WatcherCase> {};

TEST_P(DownloadProgressWatcherTest, ForwardsSpacedReportsThenTheWhole) {
    double now = 0;
    std::vector<SelfUpdateStage> stages;
    DownloadProgressWatcher watcher(
        1000, [&](const SelfUpdateStage& stage) { stages.push_back(stage); }, [&] { return now; });
    for (const auto& [at, received] : GetParam().observations) {
        now = at;
        watcher.observe(received);
    }
    watcher.finish();
    now += 10;
    watcher.observe(5);
    watcher.finish();

    std::vector<std::int64_t> reported;
    for (const auto& stage : stages) {
        EXPECT_EQ(stage.kind, SelfUpdateStage::Kind::downloading);
        EXPECT_EQ(stage.total, 1000);
        reported.push_back(stage.received);
    }
    EXPECT_EQ(reported, GetParam().reported);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, DownloadProgressWatcherTest,
    ::testing::Values(
        WatcherCase{"nothingObserved", {}, {1000}},
        WatcherCase{"beforeTheFirstSpacing", {{0.1, 10}, {0.19, 20}}, {1000}},
        WatcherCase{"spacedByTheClock",
                    {{1.0, 10}, {1.1, 20}, {1.25, 30}, {1.3, 40}, {1.5, 50}},
                    {10, 30, 50, 1000}},
        WatcherCase{"cappedAtTheTotal", {{5, 4000}}, {1000, 1000}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tessora::update
