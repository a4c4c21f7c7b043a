// What the shell's former least layers take from it still holds now that they are complete
// (the update check's wiring is AppModelUpdateTest's).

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
#include "base/HostClock.h"
#include "base/Log.h"
#include "base/ManualScheduler.h"
#include "base/UserDefaults.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;

// The store is no least layer any more; what it takes from the shell still holds.
TEST(LeastLayersTest, TheFeedbackStoreRaisesShortReplyIntervals) {
    struct Case {
        double given;
        // What the store's configuration must report after construction.
        double kept;
    };
    // 900 is the floor: 10800 and 900 itself stay, 899.5 is raised. NaN has its own row because
    // each ordering comparison with it is false, so a plain "less than 900" test would let it
    // through.
    const std::vector<Case> cases{{10800, 10800}, {900, 900}, {899.5, 900}, {60, 900},
                                  {0, 900},       {-5, 900},  {std::numeric_limits<double>::quiet_NaN(), 900}};
    // The test never advances this clock, so timers that depend on it do not come due while the
    // configuration is checked.
    base::ManualClock clock;
    base::ManualScheduler timers(clock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        // New for each case, so the check for keys at the end speaks of this store alone.
        auto defaults = base::UserDefaults::inMemory();
        feedback::FeedbackStoreServices services{.clock = clock, .scheduler = timers, .defaults = defaults};
        // The path lies in a folder that is not expected to exist, so no history from the machine
        // running the test comes in, and the tokens stay in memory.
        services.history = std::make_unique<feedback::FeedbackHistory>(
            "tessora", clock, fs::path("/nonexistent/feedback-history.json"),
            std::make_shared<feedback::InMemoryFeedbackTokenStore>());
        services.connectivity = std::make_unique<feedback::FixedConnectivity>(true);
        // Takes the services over by move, including the history and connectivity held by
        // unique_ptr, so they have to be built anew for each case.
        feedback::FeedbackStore store({.productID = "tessora",
                                       .clientHeaderValue = "linux",
                                       .channel = "direct",
                                       .productName = "Tessora",
                                       .checksForReplies = true,
                                       .replyCheckInterval = c.given},
                                      std::move(services));
        // The raised value must show in the configuration itself. Exact comparison works because
        // 900 and 10800 have exact double representations.
        EXPECT_EQ(store.configuration().replyCheckInterval, c.kept);
        EXPECT_EQ(store.configuration().productID, "tessora");
        EXPECT_EQ(store.configuration().productName, std::optional<std::string>("Tessora"));
        EXPECT_TRUE(store.configuration().checksForReplies);
        // Construction alone must not write any setting, not even when the interval was raised.
        EXPECT_TRUE(defaults.keys().empty());
    }
}

}  // namespace
}  // namespace tessora
