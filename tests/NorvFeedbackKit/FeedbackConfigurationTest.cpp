/*
 * Checks with GoogleTest which values a feedback configuration starts with and what normalized()
 * makes of the ones a caller puts in. The default addresses are compared with strings built from
 * the host functions, so a changed host name alone does not break those checks. The last test
 * switches a connectivity source by hand and records its callbacks.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "NorvEndpoints/NorvAPI.h"
#include "NorvEndpoints/NorvHosts.h"
#include "NorvEndpoints/NorvLegalLinks.h"
#include "NorvFeedbackKit/FeedbackConfiguration.h"
#include "NorvFeedbackKit/FixedConnectivity.h"

namespace tessora::feedback {
namespace {

TEST(NorvEndpointsTest, AddressesFollowTheBuiltInHosts) {
    EXPECT_EQ(NorvHosts::url("example.org"), "https://example.org/");
    EXPECT_EQ(NorvAPI::support(), "https://" + std::string(NorvHosts::account()) + "/api/support/");
    EXPECT_EQ(NorvAPI::clientHeaderField, "X-Norv-Client");
    EXPECT_NE(NorvLegalLinks::supportEmail().find('@'), std::string_view::npos);
}

TEST(FeedbackConfigurationTest, StartsAtTheDefaults) {
    const FeedbackConfiguration configuration;
    EXPECT_EQ(configuration.baseURL,
              "https://" + std::string(NorvHosts::update()) + "/api/desktop-licenses/");
    EXPECT_EQ(configuration.supportBaseURL, NorvAPI::support());
    EXPECT_EQ(configuration.clientHeaderValue, "linux");
    EXPECT_EQ(configuration.supportEmail, NorvLegalLinks::supportEmail());
    EXPECT_EQ(configuration.replyCheckInterval, 10800);
    EXPECT_FALSE(configuration.isAuthenticated());
    EXPECT_FALSE(configuration.hasAccountProvider());

    FeedbackConfiguration withAccount;
    // Setting this one field is enough to turn both answers to true.
    withAccount.accessTokenProvider = [] { return std::optional<std::string>("t"); };
    EXPECT_TRUE(withAccount.isAuthenticated());
    EXPECT_TRUE(withAccount.hasAccountProvider());
}

TEST(FeedbackConfigurationTest, BaseAddressesGainOneTrailingSlash) {
    struct Case {
        std::string given;
        std::string stored;
    };
    const std::vector<Case> cases{
        {"https://h.example/api/support", "https://h.example/api/support/"},
        {"https://h.example/api/support/", "https://h.example/api/support/"},
        {"http://127.0.0.1:8080/api", "http://127.0.0.1:8080/api/"},
        {"https://h.example", "https://h.example/"},
        {"http://[::1", "http://[::1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        FeedbackConfiguration configuration;
        configuration.baseURL = c.given;
        configuration.supportBaseURL = c.given;
        const FeedbackConfiguration normalized = configuration.normalized();
        EXPECT_EQ(normalized.baseURL, c.stored);
        EXPECT_EQ(normalized.supportBaseURL, c.stored);
    }
}

TEST(FeedbackConfigurationTest, RaisesShortReplyIntervalsTo900Seconds) {
    struct Case {
        double given;
        double stored;
    };
    // 900 is the lower bound and stays; 60 and -1 are raised to it. NaN compares false with 900
    // either way, so a plain "less than" check would let it through.
    const std::vector<Case> cases{{10800, 10800}, {900, 900}, {60, 900}, {-1, 900},
                                  {std::numeric_limits<double>::quiet_NaN(), 900}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        FeedbackConfiguration configuration;
        configuration.replyCheckInterval = c.given;
        EXPECT_EQ(std::move(configuration).normalized().replyCheckInterval, c.stored);
    }
}

TEST(FixedConnectivityTest, CallsBackOnlyOnARealChange) {
    FixedConnectivity connectivity(true);
    std::vector<bool> seen;
    connectivity.onChange = [&](bool online) {
        // A handler that asks isOnline() must get the new value, so set() has to store it before
        // calling out.
        EXPECT_EQ(connectivity.isOnline(), online) << "stored before the call";
        seen.push_back(online);
    };
    // Starting from true, the four calls are no change, a change, no change and a change: two
    // callbacks, false and then true.
    connectivity.set(true);
    connectivity.set(false);
    connectivity.set(false);
    connectivity.set(true);
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace tessora::feedback
