// The update check over the real client against the in-process fake server, on a manual
// clock, with in-memory defaults, a scripted presenter and a recording opener.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NorvUpdateKit/UpdateChecker.h"
#include "NorvUpdateKit/UpdateTermination.h"
#include "FakeServiceTest.h"
#include "UpdateTaskTesting.h"
#include "base/HostClock.h"
#include "base/HttpClient.h"
#include "base/Log.h"
#include "base/MainQueue.h"
#include "base/QtTestApp.h"
#include "base/UserDefaults.h"
#include "fake-http/FakeHttpServer.h"

namespace tessora::update {
namespace {

using namespace std::chrono_literals;
using fakehttp::FakeHttpServer;
using Kind = UpdateCheckOutcome::Kind;

constexpr const char* latestPath = "/api/desktop-licenses/products/tessora/latest-version";
constexpr const char* lastKey = "norv_lastUpdateCheckTimestamp";
constexpr const char* skippedVersionKey = "norv_skippedUpdateVersion";
constexpr const char* skippedBuildKey = "norv_skippedUpdateBuild";
constexpr const char* fallback = "https://store.example/apps/tessora?mtm_source=app";

// Answers offers as told and records every call.
class ScriptedPresenter final : public UpdatePresenter {
public:
    UpdateUserAction answer = UpdateUserAction::later;
    std::vector<std::string> calls;

    QCoro::Task<UpdateUserAction> presentUpdate(LatestVersionResponse response,
                                                std::string currentVersion,
                                                UpdateAlertStrings) override {
        calls.push_back("update " + std::to_string(response.build) + " " + currentVersion);
        co_return answer;
    }
    QCoro::Task<> presentNoUpdate(std::string currentVersion, UpdateAlertStrings) override {
        calls.push_back("noUpdate " + currentVersion);
        co_return;
    }
    QCoro::Task<> presentIncompatibleUpdate(LatestVersionResponse response,
                                            std::string systemVersion,
                                            UpdateAlertStrings) override {
        calls.push_back("incompatible " + response.minOsVersion.value_or("-") + " " + systemVersion);
        co_return;
    }
    QCoro::Task<> presentCheckFailed(UpdateAlertStrings) override {
        calls.push_back("failed");
        co_return;
    }
};

class UpdateCheckerTest : public test::FakeServiceTest {
protected:
    // A quit a test left queued must not reach the next test's fixture.
    void TearDown() override { settle(); }

    void answer(std::int64_t build, std::optional<std::string> downloadUrl = std::nullopt,
                std::optional<std::string> minOs = std::nullopt) {
        nlohmann::json body = {{"version", "4.1." + std::to_string(build)}, {"build", build}};
        if (downloadUrl) body["download_url"] = *downloadUrl;
        if (minOs) body["min_os_version"] = *minOs;
        m_server->setResponse("GET", latestPath, {.body = body.dump()});
    }

    UpdateChecker& checker(std::int64_t currentBuild = 100, bool quitAfterDownload = true,
                           std::optional<std::string> fallbackURL = fallback) {
        UpdateCheckerConfiguration configuration{
            .productID = "tessora",
            .currentBuild = currentBuild,
            .fallbackDownloadURL = std::move(fallbackURL),
            .quitAfterDownload = quitAfterDownload,
        };
        UpdateAPIClient client(base(), session(), 5s, {"de"});
        UpdateCheckerServices services{
            .clock = &m_clock,
            .system = SystemVersion{2, 36, 0},
            .openURL = [this](const std::string& url) {
                opened.push_back(url);
                return openSucceeds;
            },
            .terminate = [this] { ++terminated; },
        };
        m_checker = std::make_unique<UpdateChecker>(configuration, std::move(client), defaults,
                                                    presenter, services);
        return *m_checker;
    }

    UpdateCheckOutcome automatic() { return test::finish(m_checker->checkForUpdateIfNeeded()); }
    UpdateCheckOutcome manual(bool show = true) {
        return test::finish(m_checker->checkForUpdateNow(show));
    }
    std::size_t requestCount() const { return m_server->requests().size(); }
    // Lets queued work (the termination) run.
    void settle() { base::MainQueue::drain(); }

    base::ManualClock m_clock;
    base::UserDefaults defaults;
    std::shared_ptr<ScriptedPresenter> presenter = std::make_shared<ScriptedPresenter>();
    std::vector<std::string> opened;
    bool openSucceeds = true;
    int terminated = 0;
    std::unique_ptr<UpdateChecker> m_checker;
};

TEST_F(UpdateCheckerTest, TheAutomaticCheckIsThrottledUpToOneIntervalEitherWay) {
    struct Case {
        const char* name;
        double lastCheck;  // relative to now
        bool due;
    };
    const Case cases[] = {
        {"86399 s ago", -86399, false},
        {"86400 s ago", -86400, true},
        {"just now", 0, false},
        {"3600 s ahead", 3600, false},
        {"86400 s ahead", 86400, false},
        {"86401 s ahead", 86401, true},
    };
    answer(100);
    checker(100);
    for (const Case& c : cases) {
        ASSERT_TRUE(defaults.setReal(lastKey, m_clock.wallTime() + c.lastCheck));
        const std::size_t before = requestCount();
        const UpdateCheckOutcome outcome = automatic();
        EXPECT_EQ(requestCount() - before, c.due ? 1u : 0u) << c.name;
        EXPECT_EQ(outcome.kind, c.due ? Kind::upToDate : Kind::throttled) << c.name;
        if (c.due) {
            EXPECT_EQ(defaults.real(lastKey).value(), m_clock.wallTime()) << c.name;
        }
    }
}

TEST_F(UpdateCheckerTest, StoredTimesOfOtherKindsCountAsNever) {
    answer(100);
    checker(100);
    // An integer is a time all the same.
    ASSERT_TRUE(defaults.setInteger(lastKey, std::int64_t(m_clock.wallTime()) - 10));
    EXPECT_EQ(automatic().kind, Kind::throttled);
    ASSERT_TRUE(defaults.setText(lastKey, "gestern"));
    EXPECT_EQ(automatic().kind, Kind::upToDate);
    // Not a time at all: due, rather than never again.
    ASSERT_TRUE(defaults.setReal(lastKey, std::nan("")));
    EXPECT_EQ(automatic().kind, Kind::upToDate);
}

TEST_F(UpdateCheckerTest, UpToDateShowsTheNoticeOnlyWhenAsked) {
    answer(100);
    checker(100);
    EXPECT_EQ(automatic().kind, Kind::upToDate);
    EXPECT_TRUE(presenter->calls.empty());
    const UpdateCheckOutcome outcome = manual();
    EXPECT_EQ(outcome.kind, Kind::upToDate);
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->build, 100);
    EXPECT_EQ(presenter->calls, std::vector<std::string>{"noUpdate ?"});
}

TEST_F(UpdateCheckerTest, ASkippedBuildIsOfferedOnlyByHandOrWhenANewerOneComes) {
    checker(100);
    presenter->answer = UpdateUserAction::skipVersion;
    answer(120);
    EXPECT_EQ(manual(false).kind, Kind::offered);
    EXPECT_EQ(defaults.integer(skippedBuildKey).value(), 120);

    presenter->calls.clear();
    ASSERT_TRUE(defaults.setInteger(lastKey, 0));
    EXPECT_EQ(automatic().kind, Kind::skipped);
    EXPECT_TRUE(presenter->calls.empty());

    presenter->answer = UpdateUserAction::later;
    const UpdateCheckOutcome byHand = manual(true);
    EXPECT_EQ(byHand.kind, Kind::offered);
    EXPECT_EQ(byHand.action, UpdateUserAction::later);

    answer(121);
    ASSERT_TRUE(defaults.setText(skippedVersionKey, "4.1.120"));
    ASSERT_TRUE(defaults.setInteger(lastKey, 0));
    EXPECT_EQ(automatic().kind, Kind::offered);
    // A newer supported build drops the skipped version; the skipped build stays.
    EXPECT_FALSE(defaults.kind(skippedVersionKey));
    EXPECT_EQ(defaults.integer(skippedBuildKey).value(), 120);
    EXPECT_EQ(presenter->calls.back(), "update 121 ?");
}

TEST_F(UpdateCheckerTest, ASkippedBuildOfAnotherKindCountsAsNone) {
    checker(100);
    answer(120);
    ASSERT_TRUE(defaults.setText(skippedBuildKey, "120"));
    EXPECT_EQ(automatic().kind, Kind::offered);
}

TEST_F(UpdateCheckerTest, AnOlderSystemIsToldOnlyByHand) {
    checker(100);
    answer(200, std::nullopt, "2.37");
    EXPECT_EQ(automatic().kind, Kind::incompatible);
    EXPECT_TRUE(presenter->calls.empty());
    EXPECT_EQ(manual().kind, Kind::incompatible);
    EXPECT_EQ(presenter->calls, std::vector<std::string>{"incompatible 2.37 2.36"});
}

TEST(UpdateSystemSupport, DottedMinimumsAgainstTheRunningLibrary) {
    struct Case {
        std::optional<std::string> minimum;
        SystemVersion system;
        bool supported;
    };
    const Case cases[] = {
        {"15", {14, 6, 0}, false},
        {"15.x", {14, 6, 0}, true},
        {"", {14, 6, 0}, true},
        {std::nullopt, {14, 6, 0}, true},
        {" \t ", {14, 6, 0}, true},
        {"\t2.37\u00A0", {2, 36, 0}, false},
        {"2.36\n", {2, 36, 0}, true},  // a line break is no blank: unreadable
        {"2.36", {2, 36, 0}, true},
        {"2.36.1", {2, 36, 0}, false},
        {"2..37", {2, 36, 0}, false},
        {"2.35.9.9", {2, 36, 0}, true},
        {"3", {2, 36, 0}, false},
        {"-1", {2, 36, 0}, true},
        {"...", {2, 36, 0}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isSystemSupported(c.minimum, c.system), c.supported)
            << testing::PrintToString(c.minimum) << " on " << c.system.text();
    }
}

TEST(UpdateSystemSupport, RunningVersionIsTheCLibrarys) {
    const SystemVersion running = SystemVersion::running();
    EXPECT_EQ(running.major, 2);
    EXPECT_GT(running.minor, 0);
    EXPECT_EQ((SystemVersion{2, 36, 0}).text(), "2.36");
    EXPECT_EQ((SystemVersion{2, 36, 1}).text(), "2.36.1");
}

TEST_F(UpdateCheckerTest, OnlyHttpsLinksWithAHostOpenElseTheFallback) {
    struct Case {
        std::optional<std::string> link;
        std::string opened;
        std::optional<std::string> scheme;  // logged as discarded
    };
    const std::string fallbackTagged = std::string(fallback) + "&src=updater";
    const Case cases[] = {
        {"https://dl.example/T.tar.xz?sig=a%2Bb&exp=1", "https://dl.example/T.tar.xz?sig=a%2Bb&exp=1&src=updater", std::nullopt},
        {"http://dl.example/T.tar.xz", fallbackTagged, "http"},
        {"http:", fallbackTagged, "http"},
        {"file:///etc/passwd", fallbackTagged, "file"},
        {"javascript:alert(1)", fallbackTagged, "javascript"},
        {"tessora://open", fallbackTagged, "tessora"},
        {"https:///no-host", fallbackTagged, "https"},
        {"", fallbackTagged, ""},
        // Not a scheme before the colon: the log names none of the link (its query is secret).
        {"dl/x y?token=SECRET:1", fallbackTagged, "ungültig"},
        {std::nullopt, fallbackTagged, std::nullopt},
    };
    checker(100);
    presenter->answer = UpdateUserAction::download;
    for (const Case& c : cases) {
        base::LogCapture log;
        opened.clear();
        answer(200, c.link);
        const UpdateCheckOutcome outcome = manual();
        EXPECT_EQ(outcome.kind, Kind::offered);
        EXPECT_EQ(opened, std::vector<std::string>{c.opened}) << testing::PrintToString(c.link);
        const auto lines = log.lines();
        const bool discarded = std::find(lines.begin(), lines.end(),
                                         "error update Download-Link verworfen: Schema " +
                                             c.scheme.value_or("")) != lines.end();
        EXPECT_EQ(discarded, c.scheme.has_value()) << testing::PrintToString(lines);
    }
}

TEST_F(UpdateCheckerTest, AFallbackOfAnotherSchemeOpensNothingAndDoesNotQuit) {
    checker(100, true, "file:///etc/passwd");
    presenter->answer = UpdateUserAction::download;
    answer(200, "ftp://dl.example/x");
    const UpdateCheckOutcome outcome = manual();
    EXPECT_EQ(describe(outcome), "offered(download)");
    EXPECT_TRUE(opened.empty());
    settle();
    EXPECT_EQ(terminated, 0);
}

TEST_F(UpdateCheckerTest, ItQuitsOnlyOnceTheDownloadOpened) {
    checker(100);
    presenter->answer = UpdateUserAction::download;
    answer(200, "https://dl.example/T.tar.xz");

    openSucceeds = false;
    {
        base::LogCapture log;
        const UpdateCheckOutcome outcome = manual();
        EXPECT_EQ(describe(outcome), "offered(download)");
        settle();
        EXPECT_EQ(terminated, 0);
        const auto lines = log.lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "error update Download nicht geöffnet"),
                  lines.end());
    }

    openSucceeds = true;
    std::vector<std::string> ended;
    const auto modal = registerUpdateModal([&](int code) { ended.push_back("window " + std::to_string(code)); });
    setCloseAppModals([&](int code) { ended.push_back("app " + std::to_string(code)); });
    bool beforeQuitRan = false;
    m_checker->beforeQuit = [&]() -> QCoro::Task<> {
        beforeQuitRan = true;
        co_return;
    };
    EXPECT_EQ(describe(manual()), "offered(download)");
    EXPECT_TRUE(beforeQuitRan);
    EXPECT_EQ(ended, (std::vector<std::string>{"window -1001", "app -1001"}));
    // Queued, not run inside the check.
    EXPECT_EQ(terminated, 0);
    settle();
    EXPECT_EQ(terminated, 1);
    setCloseAppModals({});
}

TEST_F(UpdateCheckerTest, WithoutQuitAfterDownloadItOnlyOpens) {
    checker(100, false);
    presenter->answer = UpdateUserAction::download;
    answer(200, "https://dl.example/T.tar.xz");
    EXPECT_EQ(describe(manual()), "offered(download)");
    EXPECT_EQ(opened.size(), 1u);
    settle();
    EXPECT_EQ(terminated, 0);
}

TEST_F(UpdateCheckerTest, OnUpdateAvailableHearsTheOfferFirst) {
    checker(100);
    answer(200);
    std::vector<std::string> order;
    m_checker->onUpdateAvailable = [&](const LatestVersionResponse& response) {
        order.push_back("available " + std::to_string(response.build));
        EXPECT_TRUE(presenter->calls.empty());
    };
    EXPECT_EQ(automatic().kind, Kind::offered);
    EXPECT_EQ(order, std::vector<std::string>{"available 200"});
}

// A check asked for by hand tells of its failure (it would look as if it never ran); the
// automatic one and a manual one without notices stay silent.
TEST_F(UpdateCheckerTest, AFailedCheckIsShownOnlyWhenAskedForAndLeavesTheNextDue) {
    checker(100);
    m_server->setResponse("GET", latestPath, {.status = 500, .body = std::string(400, 'x')});
    EXPECT_EQ(manual(false).kind, Kind::failed);
    EXPECT_EQ(automatic().kind, Kind::failed);
    EXPECT_TRUE(presenter->calls.empty());
    base::LogCapture log;
    const UpdateCheckOutcome outcome = manual();
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_TRUE(outcome.failure.starts_with("serverError(statusCode: 500, message: \"xxx"));
    EXPECT_EQ(presenter->calls, std::vector<std::string>{"failed"});
    EXPECT_EQ(defaults.integer(lastKey).value(), 0);
    // The log line is cut to 300 characters.
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = "error update Updateprüfung fehlgeschlagen: ";
    ASSERT_TRUE(lines[0].starts_with(prefix));
    EXPECT_EQ(lines[0].size() - prefix.size(), 300u);
    // The next automatic check asks at once.
    answer(100);
    EXPECT_EQ(automatic().kind, Kind::upToDate);
}

TEST(UpdateDownloadTag, AppendedAsTextBeforeAnyFragment) {
    struct Case {
        const char* url;
        const char* tagged;
    };
    const Case cases[] = {
        {"https://a.example/x", "https://a.example/x?src=updater"},
        {"https://a.example/x?", "https://a.example/x?src=updater"},
        {"https://a.example/x?b=1", "https://a.example/x?b=1&src=updater"},
        {"https://a.example/x?sig=a%2Bb+c%3d&e=%7E", "https://a.example/x?sig=a%2Bb+c%3d&e=%7E&src=updater"},
        {"https://a.example/x?b=1#part", "https://a.example/x?b=1&src=updater#part"},
        {"https://a.example/x#part", "https://a.example/x?src=updater#part"},
        {"https://a.example/x?src=mail", "https://a.example/x?src=mail"},
        {"https://a.example/x?b=1&%73rc=mail", "https://a.example/x?b=1&%73rc=mail"},
        {"https://a.example/x?src", "https://a.example/x?src"},
        {"https://a.example/x?srcs=1", "https://a.example/x?srcs=1&src=updater"},
        {"http://[::1", "http://[::1"},
    };
    for (const Case& c : cases) EXPECT_EQ(taggedDownloadURL(c.url), c.tagged) << c.url;
}

TEST(UpdateBuildNumber, DecimalWholeNumbersOnly) {
    struct Case {
        std::optional<std::string> text;
        std::int64_t build;
    };
    const Case cases[] = {
        {"412", 412}, {"+5", 5},     {"-3", -3}, {"1.2", 0},  {"", 0},
        {std::nullopt, 0}, {"x", 0}, {" 4", 0},  {"+-4", 0},  {"99999999999999999999", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(buildNumber(c.text), c.build) << testing::PrintToString(c.text);
    }
}

TEST(UpdateOutcomeRendering, NamesTheCase) {
    EXPECT_EQ(describe(UpdateCheckOutcome{.kind = Kind::offered, .action = UpdateUserAction::skipVersion}),
              "offered(skipVersion)");
    EXPECT_EQ(describe(UpdateCheckOutcome{.kind = Kind::throttled}), "throttled");
    EXPECT_EQ(describe(UpdateCheckOutcome{.kind = Kind::failed, .failure = "timeout"}), "failed(timeout)");
}

}  // namespace
}  // namespace tessora::update
