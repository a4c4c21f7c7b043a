#pragma once
// A feedback store on a history in a temporary folder, in-memory tokens, fixed connectivity,
// in-memory defaults and a scripted transport that may hold its answers on the test's
// ManualScheduler; nothing runs until the test pumps or advances it.

#include <gtest/gtest.h>

#include <QCoroTask>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NorvFeedbackKit/FeedbackClient.h"
#include "NorvFeedbackKit/FeedbackHistory.h"
#include "NorvFeedbackKit/FeedbackStore.h"
#include "NorvFeedbackKit/FixedConnectivity.h"
#include "NorvFeedbackKit/InMemoryFeedbackTokenStore.h"
#include "ScriptedTransport.h"
#include "base/Awaitables.h"
#include "base/HostClock.h"
#include "base/ManualScheduler.h"
#include "base/QtTestApp.h"
#include "base/UserDefaults.h"

namespace tessora::feedback::test {

// Answers from the script, each after `holdSeconds` on the scheduler (cancellable by the
// request's token).
class HeldTransport final : public FeedbackTransport {
public:
    explicit HeldTransport(base::Scheduler& timers) : m_timers(timers) {}

    QCoro::Task<base::HttpResult> perform(base::HttpRequest request) override {
        bool elapsed = true;
        // Not inside the condition: g++ 12 mis-destroys a co_await operand of &&.
        if (holdSeconds > 0) elapsed = co_await base::delay(m_timers, holdSeconds, request.cancelToken);
        if (!elapsed) {
            script.requests.push_back(std::move(request));
            co_return base::unexpected(
                base::HttpFailure{.error = base::HttpError::cancelled, .target = "x"});
        }
        co_return co_await script.perform(std::move(request));
    }

    ScriptedTransport script;
    double holdSeconds = 0;

private:
    base::Scheduler& m_timers;
};

class FeedbackStoreFixture : public testing::Test {
protected:
    void SetUp() override {
        tessora::test::qtTestApp();
        char pattern[] = "/tmp/feedback-store-XXXXXX";
        m_folder = ::mkdtemp(pattern);
    }

    void TearDown() override {
        store.reset();
        // Waits the store cancelled end on the scheduler; unpumped, their frames would stay.
        timers.pump();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    std::filesystem::path historyFile() const { return m_folder / "feedback-history.json"; }

    FeedbackConfiguration configuration() const {
        FeedbackConfiguration c;
        c.productID = "tessora";
        c.productName = "Tessora";
        c.baseURL = "https://h.example/api/desktop-licenses/";
        c.supportBaseURL = "https://a.example/api/support/";
        c.supportEmail = "support@ombrelon.example";
        c.checksForReplies = true;
        c.replyCheckInterval = 10800;
        c.accessTokenProvider = accountToken;
        return c;
    }

    FeedbackStore& makeStore() {
        store.reset();
        auto history = std::make_unique<FeedbackHistory>("tessora", clock, historyFile(), tokens);
        auto connectivity = std::make_unique<FixedConnectivity>(startsOnline);
        network = connectivity.get();
        FeedbackStoreServices services{.clock = clock, .scheduler = timers, .defaults = defaults};
        services.client = std::make_unique<FeedbackClient>(configuration(), transport, clock);
        services.history = std::move(history);
        services.connectivity = std::move(connectivity);
        services.contextProvider = [] {
            return FeedbackContext::make("tessora", "Tessora", "1.2", "45", "linux", "Debian 12",
                                         "direct", "de_DE");
        };
        store = std::make_unique<FeedbackStore>(configuration(), std::move(services));
        store->onReplyCheck = [this](const FeedbackReplyCheckReport& report) { reports.push_back(report); };
        timers.pump();
        return *store;
    }

    // Runs a store task until nothing more can run now.
    template <class T>
    void run(QCoro::Task<T> task) {
        timers.pump();
        (void)task;
    }

    // A sent entry for the ticket, its token stored.
    void sendTicket(std::int64_t id, std::optional<std::string> token, std::string text = "Bild friert ein") {
        std::string body = R"({"id":)" + std::to_string(id);
        if (token) body += R"(,"access_token":")" + *token + R"(")";
        body += "}";
        transport.script.answer(201, body);
        store->setMessage(std::move(text));
        run(store->send());
    }

    std::size_t requests() const { return transport.script.requests.size(); }
    std::string lastURL() const { return transport.script.requests.back().url; }

    base::ManualClock clock;
    base::ManualScheduler timers{clock};
    HeldTransport transport{timers};
    std::shared_ptr<InMemoryFeedbackTokenStore> tokens = std::make_shared<InMemoryFeedbackTokenStore>();
    base::UserDefaults defaults = base::UserDefaults::inMemory();
    bool startsOnline = true;
    std::function<std::optional<std::string>()> accountToken{};
    FixedConnectivity* network = nullptr;
    std::unique_ptr<FeedbackStore> store;
    std::vector<FeedbackReplyCheckReport> reports;

private:
    std::filesystem::path m_folder;
};

}  // namespace tessora::feedback::test
