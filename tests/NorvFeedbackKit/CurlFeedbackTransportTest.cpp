// The real transport and client against the in-process fake server over loopback TLS.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NorvFeedbackKit/CurlFeedbackTransport.h"
#include "NorvFeedbackKit/FeedbackClient.h"
#include "ScriptedTransport.h"
#include "base/HostClock.h"
#include "base/HttpClient.h"
#include "base/MainQueue.h"
#include "base/QtTestApp.h"
#include "fake-http/FakeHttpServer.h"
#include "fake-http/TestCertificateAuthority.h"

namespace tessora::feedback {
namespace {

using fakehttp::FakeHttpServer;
using fakehttp::FakeResponse;

// Starts a fresh certificate authority and server for each test, so queued answers and recorded
// requests do not carry over from one test to the next.
class CurlFeedbackTransportTest : public testing::Test {
protected:
    void SetUp() override {
        tessora::test::qtTestApp();
        auto authority = fakehttp::TestCertificateAuthority::create();
        // The result is dereferenced on the next line, so a failure has to end the set-up here.
        ASSERT_TRUE(authority);
        m_authority = std::make_unique<fakehttp::TestCertificateAuthority>(std::move(*authority));
        auto server = FakeHttpServer::start(m_authority->serverTls());
        ASSERT_TRUE(server);
        m_server = std::move(*server);
        m_main = std::make_unique<base::MainQueue>();
    }

    // Builds a client for the running server and its current port. Without trust the transport
    // gets an empty path in place of the authority's file, so the server's certificate cannot be
    // verified. The client works on the transport held by the fixture, and a further call replaces
    // that transport, so a client from an earlier call must not be used afterwards.
    FeedbackClient client(bool trusted = true) {
        m_transport = std::make_unique<CurlFeedbackTransport>(
            m_http, *m_main, trusted ? m_authority->caFile() : std::filesystem::path());
        FeedbackConfiguration configuration;
        configuration.productID = "tessora";
        configuration.baseURL = "https://127.0.0.1:" + std::to_string(m_server->port()) +
                                "/api/desktop-licenses/";
        configuration.supportBaseURL =
            "https://127.0.0.1:" + std::to_string(m_server->port()) + "/api/support/";
        return FeedbackClient(configuration, *m_transport, m_clock);
    }

    // The draft ID is random, so two calls give different idempotency keys; a test that compares
    // the key has to keep the submission it sent.
    FeedbackSubmission submission() {
        return FeedbackSubmission::make(base::Uuid::random(), FeedbackCategory::bug, "b",
                                        std::nullopt,
                                        FeedbackContext::make("tessora", "T", "1", "2", "linux",
                                                              "os", "direct", "en"));
    }

    // Members are destroyed in reverse order, so the transport goes before the HTTP client and the
    // main queue it was built with. Keep it declared after them.
    std::unique_ptr<fakehttp::TestCertificateAuthority> m_authority;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<base::MainQueue> m_main;
    base::HttpClient m_http;
    std::unique_ptr<CurlFeedbackTransport> m_transport;
    base::ManualClock m_clock;
};

TEST_F(CurlFeedbackTransportTest, SendsExactlyTheListedHeaders) {
    m_server->queueResponse("POST", "/api/desktop-licenses/feedback",
                            {.status = 201, .body = R"({"id":1,"access_token":"tok_1"})"});
    const FeedbackSubmission sent = submission();
    const auto receipt = test::finish(client().submit(sent));
    ASSERT_TRUE(receipt) << receipt.error().error.errorDescription();
    EXPECT_EQ(receipt->ticketID, 1);
    const auto requests = m_server->requests();
    ASSERT_EQ(requests.size(), 1u);
    std::vector<std::string> names;
    for (const auto& [name, value] : requests[0].headers) names.push_back(name);
    // The whole list is compared in order, including what the HTTP library adds by itself, so a
    // header such as User-Agent slipping in would fail the test.
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "Accept", "Content-Type", "X-Norv-Client",
                                               "Idempotency-Key", "Content-Length"}));
    // The key is the draft's own ID, so sending the same draft again carries the same key.
    EXPECT_EQ(requests[0].header("Idempotency-Key"), sent.draftID.text());
}

TEST_F(CurlFeedbackTransportTest, OneOutcomePerStatusClassAndFault) {
    const std::string path = "/api/support/tickets/1";
    struct Case {
        const char* name;
        FakeResponse response;
        FeedbackFailure failure;
    };
    // The table mixes answers judged by their status with faults in the body or the connection.
    // The HTML page arrives with status 200 and still fails, because its body cannot be read as a
    // ticket.
    std::vector<Case> cases;
    cases.push_back({"503", {.status = 503}, FeedbackFailure::of(FeedbackError::serverUnavailable(503))});
    cases.push_back({"422", {.status = 422, .body = R"({"detail":[{"msg":"a"},{"msg":"b"}]})"},
                     FeedbackFailure::of(FeedbackError::invalid(422, "a b"))});
    cases.push_back({"302", FakeResponse::redirect(302, "https://localhost:1/elsewhere"),
                     FeedbackFailure::of(FeedbackError::unknown(302))});
    cases.push_back({"html", {.status = 200, .headers = {{"Content-Type", "text/html"}}, .body = "<p>"},
                     FeedbackFailure::of(FeedbackError::unknown(std::nullopt, "Unreadable response"))});
    // The body is 2 << 20 = 2,097,152 bytes and must be reported as too large, not as unreadable
    // JSON.
    cases.push_back({"2 MiB", {.status = 200, .body = std::string(2 << 20, 'x')},
                     FeedbackFailure::of(FeedbackError::unknown(
                         std::nullopt, base::describe(base::HttpError::tooLarge)))});
    // A connection that breaks before the 4096-byte body is complete counts as offline, although a
    // 200 status was queued.
    cases.push_back({"reset", {.status = 200, .body = std::string(4096, 'x'), .resetAfter = 10},
                     FeedbackFailure::of(FeedbackError::offline())});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server is shared by all cases and its request list keeps growing, so the check is
        // for one request more than before.
        const std::size_t before = m_server->requests().size();
        m_server->queueResponse("GET", path, std::move(c.response));
        const auto result = test::finish(client().ticket(1, "tok_secret"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.failure) << result.error().error.errorDescription();
        EXPECT_EQ(m_server->requests().size(), before + 1) << "a redirect is never followed";
        if (!result.error().cancelled) {
            // The ticket token travels in the address of the request, so an error text that quoted
            // the address would show it to the user.
            EXPECT_EQ(result.error().error.errorDescription().find("tok_secret"), std::string::npos);
        }
    }
}

TEST_F(CurlFeedbackTransportTest, UntrustedOrClosedServersAreOffline) {
    // A certificate that cannot be verified gives the same outcome as an unreachable server.
    const auto untrusted = test::finish(client(false).ticket(1, "tok"));
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error(), FeedbackFailure::of(FeedbackError::offline()));

    FeedbackClient connected = client();
    // The client has to exist before this point, because building it reads the port from the
    // server.
    m_server.reset();  // the port closes
    const auto closed = test::finish(connected.ticket(1, "tok"));
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), FeedbackFailure::of(FeedbackError::offline()));
}

TEST_F(CurlFeedbackTransportTest, ACancelledCallIsACancellation) {
    // The 30 second delay keeps the answer back, so the cancellation arrives while the call is
    // still waiting.
    m_server->queueResponse("GET", "/api/support/tickets/1/messages",
                            {.status = 200, .body = R"({"messages":[]})",
                             .delayBeforeHeaders = std::chrono::seconds(30)});
    base::CancelToken cancel;
    FeedbackClient feedback = client();
    auto task = feedback.messages(1, "tok", cancel);
    // The call is started first and the cancellation queued behind it. The lambda cancels its own
    // copy of the token, and the call that was given the original still ends, so copies share one
    // state.
    m_main->post([cancel]() mutable { cancel.cancel(); });
    const auto result = test::finish(std::move(task));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().cancelled);
}

}  // namespace
}  // namespace tessora::feedback
