// The least layers of the neighbouring subsystems: each says once, at info level, that its
// facility is not there yet, and otherwise keeps what it is given and changes nothing.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <memory>

#include "NorvFeedbackKit/FeedbackClient.h"
#include "NorvFeedbackKit/FeedbackHistory.h"
#include "NorvFeedbackKit/FeedbackStore.h"
#include "NorvFeedbackKit/FixedConnectivity.h"
#include "NorvFeedbackKit/InMemoryFeedbackTokenStore.h"
#include "NorvUpdateKit/UpdateChecker.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "base/ManualScheduler.h"
#include "base/UserDefaults.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;

struct Unavailable {
    std::string facility;
    // Uses the facility the way its callers do, more than once.
    std::function<void(base::UserDefaults& defaults)> use;
    std::string line;
};

TEST(LeastLayersTest, EachSaysOnceAtInfoLevelThatItsFacilityIsMissing) {
    const std::vector<Unavailable> cases{
        {"update check",
         [](base::UserDefaults& defaults) {
             update::UpdateChecker checker({.productID = "tessora"}, {}, defaults);
             checker.checkIfDue();
             checker.checkIfDue();
         },
         "info update Update-Prüfung ist noch nicht verfügbar"},
    };
    for (const Unavailable& c : cases) {
        SCOPED_TRACE(c.facility);
        auto defaults = base::UserDefaults::inMemory();
        base::LogCapture log;
        c.use(defaults);
        int count = 0;
        for (const std::string& line : log.lines()) count += line == c.line ? 1 : 0;
        EXPECT_EQ(count, 1);
        // Nothing is stored on their behalf either.
        EXPECT_TRUE(defaults.keys().empty());
    }
}

// The store is no least layer any more; what it takes from the shell still holds.
TEST(LeastLayersTest, TheFeedbackStoreRaisesShortReplyIntervals) {
    struct Case {
        double given;
        double kept;
    };
    const std::vector<Case> cases{{10800, 10800}, {900, 900}, {899.5, 900}, {60, 900},
                                  {0, 900},       {-5, 900},  {std::numeric_limits<double>::quiet_NaN(), 900}};
    base::ManualClock clock;
    base::ManualScheduler timers(clock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        auto defaults = base::UserDefaults::inMemory();
        feedback::FeedbackStoreServices services{.clock = clock, .scheduler = timers, .defaults = defaults};
        services.history = std::make_unique<feedback::FeedbackHistory>(
            "tessora", clock, fs::path("/nonexistent/feedback-history.json"),
            std::make_shared<feedback::InMemoryFeedbackTokenStore>());
        services.connectivity = std::make_unique<feedback::FixedConnectivity>(true);
        feedback::FeedbackStore store({.productID = "tessora",
                                       .clientHeaderValue = "linux",
                                       .channel = "direct",
                                       .productName = "Tessora",
                                       .checksForReplies = true,
                                       .replyCheckInterval = c.given},
                                      std::move(services));
        EXPECT_EQ(store.configuration().replyCheckInterval, c.kept);
        EXPECT_EQ(store.configuration().productID, "tessora");
        EXPECT_EQ(store.configuration().productName, std::optional<std::string>("Tessora"));
        EXPECT_TRUE(store.configuration().checksForReplies);
        EXPECT_TRUE(defaults.keys().empty());
    }
}

TEST(LeastLayersTest, TheUpdateCheckerKeepsItsSettingsAndWritesNoCheckTime) {
    auto defaults = base::UserDefaults::inMemory();
    const update::UpdateCheckerConfiguration configuration{
        .productID = "tessora",
        .currentBuild = 42,
        .checkInterval = 86400,
        .quitAfterDownload = true,
        .lastCheckTimestampKey = "norv_lastUpdateCheckTimestamp",
        .skippedVersionKey = "norv_skippedUpdateVersion",
        .skippedBuildKey = "norv_skippedUpdateBuild"};
    const update::UpdateAPIClient client{.baseURL = "", .languages = {"de", "en"}, .timeout = 10};
    update::UpdateChecker checker(configuration, client, defaults);
    checker.checkIfDue();
    EXPECT_EQ(checker.configuration(), configuration);
    EXPECT_EQ(checker.client(), client);
    EXPECT_TRUE(defaults.keys().empty());
}

}  // namespace
}  // namespace tessora
