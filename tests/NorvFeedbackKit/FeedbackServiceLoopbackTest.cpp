// The real transport and client against the in-process fake service over loopback TLS: a
// whole conversation, then one outcome per status class and hostile answer, none of which
// lets the ticket token into a text or a log line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "NorvFeedbackKit/CurlFeedbackTransport.h"
#include "NorvFeedbackKit/FeedbackClient.h"
#include "ScriptedTransport.h"
#include "base/HostClock.h"
#include "base/HttpClient.h"
#include "base/Log.h"
#include "base/MainQueue.h"
#include "base/QtTestApp.h"
#include "fake-feedback/FakeFeedbackService.h"
#include "fake-http/TestCertificateAuthority.h"

namespace tessora::feedback {
namespace {

using fakefeedback::FakeFeedbackScript;
using fakefeedback::FakeFeedbackService;

// Each test gets a fresh service and certificate authority, so ticket numbers start again at 1.
// Members are destroyed in reverse order of declaration, so the transport goes before the HTTP
// client and the main queue it was built on.
class FeedbackServiceLoopbackTest : public testing::Test {
protected:
    void SetUp() override {
        tessora::test::qtTestApp();
        auto authority = fakehttp::TestCertificateAuthority::create();
        // A fatal failure in SetUp also keeps the test body from running, so the tests can use the
        // members without checking them again.
        ASSERT_TRUE(authority);
        m_authority = std::make_unique<fakehttp::TestCertificateAuthority>(std::move(*authority));
        auto service = FakeFeedbackService::start(m_authority->serverTls());
        ASSERT_TRUE(service);
        m_service = std::move(*service);
        m_main = std::make_unique<base::MainQueue>();
        m_transport = std::make_unique<CurlFeedbackTransport>(m_http, *m_main, m_authority->caFile());
        // A fixed time makes derived values exact: this one is 2027-01-15T08:00:00Z, the read time
        // expected in the conversation test, and the rate-limit cases add 86400 to it.
        m_clock.setWallTime(1'800'000'000);
    }

    // Returns a new client on each call, so consecutive requests share only the transport, the
    // clock and the service. In `test::finish(client().ticket(...))` the temporary lives until the
    // end of the full expression, and so outlasts the request it started.
    FeedbackClient client(double timeout = FeedbackClient::defaultTimeout) {
        FeedbackConfiguration configuration;
        configuration.productID = "tessora";
        configuration.baseURL = m_service->url("/api/desktop-licenses/");
        configuration.supportBaseURL = m_service->url("/api/support/");
        return FeedbackClient(configuration, *m_transport, m_clock, timeout);
    }

    // Every call draws a new random UUID. A test that needs the same draft twice has to keep the
    // submission in a variable and send that again.
    static FeedbackSubmission submission(std::string body = "Kamera/Bild friert ein") {
        return FeedbackSubmission::make(base::Uuid::random(), FeedbackCategory::bug, std::move(body),
                                        std::string("a@b.example"),
                                        FeedbackContext::make("tessora", "Tessora", "1.0", "7", "linux",
                                                              "Debian, Kernel 6", "direct", "de"));
    }

    // A ticket opened through the client, with its token.
    std::pair<std::int64_t, std::string> opened() {
        const auto receipt = test::finish(client().submit(submission()));
        EXPECT_TRUE(receipt && receipt->ticketID && receipt->accessToken);
        return {receipt->ticketID.value_or(0), receipt->accessToken.value_or("")};
    }

    // Parses a snapshot taken at the moment of the call; call it again after a change.
    nlohmann::json state() const { return nlohmann::json::parse(m_service->stateJson()); }

    std::unique_ptr<fakehttp::TestCertificateAuthority> m_authority;
    std::unique_ptr<FakeFeedbackService> m_service;
    std::unique_ptr<base::MainQueue> m_main;
    base::HttpClient m_http;
    std::unique_ptr<CurlFeedbackTransport> m_transport;
    base::ManualClock m_clock;
};

TEST_F(FeedbackServiceLoopbackTest, AConversationUsesEveryRoute) {
    const FeedbackSubmission sent = submission();
    const auto receipt = test::finish(client().submit(sent));
    ASSERT_TRUE(receipt);
    ASSERT_EQ(receipt->ticketID, 1);
    const std::string token = receipt->accessToken.value_or("");
    // The prefix takes 4 characters, which leaves 32 for the rest of the token.
    EXPECT_TRUE(token.starts_with("tok_") && token.size() == 36) << token;

    // The same draft again is the same ticket, counted as a duplicate.
    const auto again = test::finish(client().submit(sent));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ticketID, 1);
    EXPECT_EQ(m_service->duplicates(), 1u);

    const auto reply = m_service->addAgentMessage(1, "Danke, wir schauen nach.");
    ASSERT_TRUE(reply);
    // The third argument marks the message as internal. Its id must not show up among the agent
    // message ids below, although the full message list does contain it.
    m_service->addAgentMessage(1, "intern", true);
    const auto updates = test::finish(client().ticketUpdates({{1, token}}, false));
    ASSERT_TRUE(updates);
    ASSERT_EQ(updates->size(), 1u);
    EXPECT_EQ((*updates)[0].agentMessageIDs, std::vector<std::int64_t>{*reply});

    const auto ticket = test::finish(client().ticket(1, token));
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->subject, "Kamera/Bild friert ein");
    const auto messages = test::finish(client().messages(1, token));
    ASSERT_TRUE(messages);
    // The opening text, the agent's reply and the internal note, in that order, which is why the
    // checks below use indexes 1 and 2.
    ASSERT_EQ(messages->size(), 3u);
    EXPECT_TRUE((*messages)[1].isFromSupport());
    EXPECT_TRUE((*messages)[2].isInternal);

    ASSERT_TRUE(test::finish(client().markRead(1, token, {*reply}, m_clock.wallTime(), false)));
    const auto stored = test::finish(client().sendMessage(1, token, "Noch eine Frage"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->body, "Noch eine Frage");

    const nlohmann::json after = state();
    EXPECT_EQ(after["tickets"][0]["receipts"][0]["message_ids"], nlohmann::json::array({*reply}));
    EXPECT_EQ(after["tickets"][0]["receipts"][0]["read_at"], "2027-01-15T08:00:00Z");
    // The three messages from before plus the follow-up question just sent.
    EXPECT_EQ(after["tickets"][0]["messages"].size(), 4u);
}

TEST_F(FeedbackServiceLoopbackTest, AWrongTokenIsRefused) {
    // The returned pair is not needed: the first ticket of a fresh service has id 1, and the token
    // is wrong on purpose.
    opened();
    const auto ticket = test::finish(client().ticket(1, "tok_wrong"));
    ASSERT_FALSE(ticket);
    EXPECT_EQ(ticket.error(), FeedbackFailure::of(FeedbackError::invalid(401, "invalid token")));
    // The batch succeeds as a whole although both entries are refused. Errors are reported per
    // ticket: the first has a wrong token, the second an id that was never opened and no token at
    // all.
    const auto updates = test::finish(client().ticketUpdates({{1, "tok_wrong"}, {9, std::nullopt}}, false));
    ASSERT_TRUE(updates);
    ASSERT_EQ(updates->size(), 2u);
    EXPECT_TRUE((*updates)[0].isUnreachable());
    EXPECT_EQ((*updates)[1].error, "forbidden");
}

TEST_F(FeedbackServiceLoopbackTest, OneOutcomePerStatusClassAndHostileAnswer) {
    const auto [id, token] = opened();
    // The second service uses the same authority, so a followed redirect would pass the TLS
    // handshake and show up in its request list. An empty list therefore means that the redirect
    // was not followed, not that the connection failed.
    auto elsewhere = FakeFeedbackService::start(m_authority->serverTls());
    ASSERT_TRUE(elsewhere);
    const std::string path = "/api/support/tickets/1";
    // Shared by the cases whose body arrives but cannot be read as a ticket. The failure then
    // carries no status code.
    const auto unreadable = FeedbackFailure::of(FeedbackError::unknown(std::nullopt, "Unreadable response"));
    struct Case {
        const char* name;
        FakeFeedbackScript script;
        FeedbackFailure failure;
    };
    // The expected failure shows what survives of each answer. A `detail` string is kept as text,
    // and a list of messages is joined with spaces, so "a" and "b" become "a b". 2 << 20 is
    // 2,097,152 bytes, which exceeds the size limit. Both long waits are cut to one day: 31536000
    // s is 365 days and the 2039 date lies some twelve years ahead, yet each ends at wall time +
    // 86400. The redirect target contains the token, so that logging the Location header would be
    // noticed.
    const std::vector<Case> cases{
        {"wrong types", {.body = R"({"id":1,"subject":5,"status":"open"})"}, unreadable},
        {"html", {.status = 200, .headers = {{"Content-Type", "text/html"}}, .body = "<html><p>hi</p></html>"},
         unreadable},
        {"2 MiB", {.body = std::string(2 << 20, 'x')},
         FeedbackFailure::of(FeedbackError::unknown(std::nullopt, base::describe(base::HttpError::tooLarge)))},
        {"raw bytes", {.raw = "SSH-2.0-OpenSSH_9.2\r\n\x01\x02\xff"},
         FeedbackFailure::of(FeedbackError::unknown(std::nullopt, "Invalid response"))},
        {"302", {.status = 302, .headers = {{"Location", (*elsewhere)->url(path + "?access_token=" + token)}}},
         FeedbackFailure::of(FeedbackError::unknown(302))},
        {"500", {.status = 500, .body = R"({"detail":"boom"})"},
         FeedbackFailure::of(FeedbackError::unknown(500, "boom"))},
        {"503", {.status = 503}, FeedbackFailure::of(FeedbackError::serverUnavailable(503))},
        {"422", {.status = 422, .body = R"({"detail":[{"msg":"a"},{"msg":"b"}]})"},
         FeedbackFailure::of(FeedbackError::invalid(422, "a b"))},
        {"429 for a year", {.status = 429, .headers = {{"Retry-After", "31536000"}}},
         FeedbackFailure::of(FeedbackError::rateLimited(m_clock.wallTime() + 86400))},
        {"429 a decade ahead", {.status = 429, .headers = {{"Retry-After", "Sun, 06 Nov 2039 08:49:37 GMT"}}},
         FeedbackFailure::of(FeedbackError::rateLimited(m_clock.wallTime() + 86400))},
        {"reset", {.resetAfter = 5}, FeedbackFailure::of(FeedbackError::offline())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created inside the loop and before the request, so it holds the lines of this case.
        base::LogCapture log;
        m_service->script("GET", path, c.script);
        const auto result = test::finish(client().ticket(id, token));
        ASSERT_FALSE(result);
        // The rate-limit times were computed when the table was built. They still match because
        // the manual clock does not move in between.
        EXPECT_EQ(result.error(), c.failure) << result.error().error.errorDescription();
        const std::string text = result.error().error.errorDescription();
        EXPECT_EQ(text.find(token), std::string::npos);
        // The parameter name is searched for as well, so a logged URL fails the test even if the
        // token in it was masked.
        EXPECT_EQ(text.find("access_token"), std::string::npos);
        for (const std::string& line : log.lines()) {
            EXPECT_EQ(line.find(token), std::string::npos) << line;
            EXPECT_EQ(line.find("access_token"), std::string::npos) << line;
        }
    }
    EXPECT_TRUE((*elsewhere)->server().requests().empty()) << "a redirect is never followed";
    // A scripted answer changed nothing: the ticket reads as before.
    EXPECT_TRUE(test::finish(client().ticket(id, token)));
}

TEST_F(FeedbackServiceLoopbackTest, ABadTicketInTheUpdatesIsSkipped) {
    const auto [id, token] = opened();
    // The first entry has an unfamiliar status but is well formed, so it is kept with the status
    // as sent. The second has a string for its id and is dropped without failing the batch.
    m_service->script("POST", "/api/support/tickets/updates",
                      {.body = R"({"tickets":[{"id":1,"status":"escalated"},{"id":"x"}]})"});
    base::LogCapture log;
    const auto updates = test::finish(client().ticketUpdates({{id, token}}, false));
    ASSERT_TRUE(updates);
    ASSERT_EQ(updates->size(), 1u);
    EXPECT_EQ((*updates)[0].status, "escalated");
    // The index counts from 0, and the line names only the position, nothing of the entry's
    // content.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"error replies replies.skip-entry index=1"});
}

TEST_F(FeedbackServiceLoopbackTest, UpdatesGoOutOneGroupAfterAnother) {
    const auto [id, token] = opened();
    std::vector<FeedbackTicketReference> references;
    // Only ticket 1 exists and has its real token. The other 119 references are refused one by one
    // but still yield an entry each, hence 120 results below.
    for (int i = 1; i <= 120; ++i) references.push_back({i, i == 1 ? token : "tok_other"});
    // One value for each of the three groups, the middle one without any; the combined batch
    // reports 90.
    m_service->queuePollAfter({30, std::nullopt, 90});
    // The first two answers are held back: a group sent before the previous answer came would
    // arrive less than that after it.
    constexpr auto held = std::chrono::milliseconds(300);
    for (int i = 0; i < 2; ++i) m_service->script("POST", "/api/support/tickets/updates", {.delay = held});
    const auto batch = test::finish(client().ticketUpdateBatch(references, false));
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->tickets.size(), 120u);
    EXPECT_EQ(batch->pollAfter, 90);
    std::vector<fakehttp::FakeRequest> groups;
    // The request that opened the ticket is in the list too, so only those to the updates route
    // are kept.
    for (const auto& request : m_service->server().requests()) {
        if (request.path() == "/api/support/tickets/updates") groups.push_back(request);
    }
    ASSERT_EQ(groups.size(), 3u);
    std::vector<std::size_t> sizes;
    for (const auto& group : groups) sizes.push_back(nlohmann::json::parse(group.body)["tickets"].size());
    // 120 references split into groups of at most 50: 50 + 50 + 20.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));
    EXPECT_GE(groups[1].arrival - groups[0].arrival, held);
    EXPECT_GE(groups[2].arrival - groups[1].arrival, held);
}

TEST_F(FeedbackServiceLoopbackTest, MoreThanFiftyItemsAreRefused) {
    nlohmann::json tickets = nlohmann::json::array();
    for (int i = 1; i <= 51; ++i) tickets.push_back({{"id", i}});
    // Sent directly over HTTP, because the client splits its references into groups of 50 and
    // would not produce a request with 51. The authority's file has to be named here by hand,
    // which the transport otherwise does.
    base::HttpRequest request;
    request.method = base::HttpMethod::post;
    request.url = m_service->url("/api/support/tickets/updates");
    request.caFile = m_authority->caFile();
    request.body = base::toBytes(nlohmann::json{{"tickets", tickets}}.dump());
    const auto answer = m_http.perform(std::move(request));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
}

TEST_F(FeedbackServiceLoopbackTest, ADelayedAnswerStillOpensTheTicket) {
    // The client gives up, but the service made the ticket; the same draft finds it again.
    m_service->script("POST", "/api/desktop-licenses/feedback", {.delay = std::chrono::seconds(5)});
    const FeedbackSubmission sent = submission();
    // The 0.3 s timeout ends long before the 5 s delay. The client reports this as offline, the
    // same failure as for a reset connection.
    const auto late = test::finish(client(0.3).submit(sent));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), FeedbackFailure::of(FeedbackError::offline()));
    const auto again = test::finish(client().submit(sent));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ticketID, 1);
    // A count of 1 shows that the service had stored the first submission although its answer came
    // too late.
    EXPECT_EQ(m_service->duplicates(), 1u);
}

}  // namespace
}  // namespace tessora::feedback
