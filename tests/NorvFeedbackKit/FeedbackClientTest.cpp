/*
 * Checks the requests the client builds and how it turns answers, transfer faults and bad data
 * into results. A scripted transport replaces the network: a test queues answers, runs a call to
 * its end with test::finish, then reads the recorded requests. Answers are used up in the order
 * they were queued, one per request, so their number and order must match the calls. Clock and
 * transport belong to the fixture, while clients are mostly built anew for each call.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QCoroTask>

#include <string>
#include <vector>

#include "NorvFeedbackKit/FeedbackClient.h"
#include "ScriptedTransport.h"
#include "base/HostClock.h"
#include "base/JsonReading.h"
#include "base/Log.h"
#include "base/QtTestApp.h"

namespace tessora::feedback {
namespace {

using base::HttpError;
using base::HttpHeaders;

std::string bodyOf(const base::HttpRequest& request) {
    return std::string(request.body.begin(), request.body.end());
}

// Use this only on requests with a JSON body, since the parse result is dereferenced without a
// check.
nlohmann::json jsonOf(const base::HttpRequest& request) { return *base::parseJson(bodyOf(request)); }

// Keeps the order of the entries and any repeated name, so a comparison with a list catches extra,
// doubled and reordered headers.
std::vector<std::string> headerNames(const base::HttpRequest& request) {
    std::vector<std::string> names;
    for (const auto& header : request.headers.entries()) names.push_back(header.name);
    return names;
}

class FeedbackClientTest : public testing::Test {
protected:
    void SetUp() override { tessora::test::qtTestApp(); }

    // One base address lacks the closing slash and the other has it. The expected addresses below
    // have a single slash at the join in both cases.
    FeedbackConfiguration configuration() {
        FeedbackConfiguration c;
        c.productID = "tessora";
        c.baseURL = "https://h.example/api/desktop-licenses";
        c.supportBaseURL = "https://a.example/api/support/";
        return c;
    }
    // Each call returns a new client on the same transport and clock, so recorded requests add up
    // across clients within a test.
    FeedbackClient client() { return FeedbackClient(configuration(), m_transport, m_clock); }

    // The draft ID is fixed and written in lower case, which lets the submit test see that the
    // header carries it in upper case.
    FeedbackSubmission submission(std::optional<std::string> email = "a@b.example") {
        return FeedbackSubmission::make(
            *base::Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), FeedbackCategory::bug,
            "Kamera/Bild friert ein", std::move(email),
            FeedbackContext::make("tessora", "Tessora", "1.2", "45", "linux", "Debian 12",
                                  "direct", "de_DE"));
    }

    test::ScriptedTransport m_transport;
    base::ManualClock m_clock;
};

TEST_F(FeedbackClientTest, SubmitSendsThePayloadWithItsHeaders) {
    m_transport.answer(201, R"({"id":1,"access_token":"tok_1"})");
    const auto receipt = test::finish(client().submit(submission()));
    ASSERT_TRUE(receipt);
    EXPECT_EQ(*receipt, (FeedbackReceipt{1, "tok_1"}));

    ASSERT_EQ(m_transport.requests.size(), 1u);
    const base::HttpRequest& request = m_transport.requests[0];
    EXPECT_EQ(request.method, base::HttpMethod::post);
    EXPECT_EQ(request.url, "https://h.example/api/desktop-licenses/feedback");
    // The list has no Authorization entry, as this configuration has no token provider.
    EXPECT_EQ(headerNames(request), (std::vector<std::string>{"Accept", "Content-Type",
                                                               "X-Norv-Client", "Idempotency-Key"}));
    EXPECT_EQ(request.headers.value("Idempotency-Key"), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(request.headers.value("X-Norv-Client"), "linux");
    EXPECT_EQ(request.timeout, std::chrono::seconds(30));
    // The whole object is compared, so an additional field would fail. The display name "Tessora"
    // and the locale "de_DE" are part of the context but are not sent.
    EXPECT_EQ(jsonOf(request),
              nlohmann::json::parse(R"({"product_id":"tessora","category":"bug",
                  "body":"Kamera/Bild friert ein","email":"a@b.example","app_version":"1.2",
                  "build":"45","platform":"linux","os_version":"Debian 12","channel":"direct"})"));
}

TEST_F(FeedbackClientTest, SubmitWithoutEmailLeavesItOutAndAnEmptyBodyStillCounts) {
    // A success status with no body still means the feedback was accepted, so the result is a
    // default receipt and not an error. Reading a ticket is stricter: there an empty body is
    // unreadable.
    m_transport.answer(200, "");
    const auto receipt = test::finish(client().submit(submission(std::nullopt)));
    ASSERT_TRUE(receipt);
    EXPECT_EQ(*receipt, FeedbackReceipt{});
    // The field has to be absent altogether; a null value would still count as contained.
    EXPECT_FALSE(jsonOf(m_transport.requests[0]).contains("email"));
}

TEST_F(FeedbackClientTest, TheAccountTokenGoesOutOnlyWhereTheCallAsksForIt) {
    FeedbackConfiguration withAccount = configuration();
    withAccount.accessTokenProvider = [] { return std::optional<std::string>("acct"); };
    FeedbackClient signedIn(withAccount, m_transport, m_clock);
    // The three answers match the three calls below: a single ticket, then two batches that differ
    // only in the last argument.
    m_transport.answer(200, R"({"id":1,"subject":"s","status":"open"})");
    m_transport.answer(200, R"({"tickets":[]})");
    m_transport.answer(200, R"({"tickets":[]})");
    ASSERT_TRUE(test::finish(signedIn.ticket(1, std::nullopt)));
    ASSERT_TRUE(test::finish(signedIn.ticketUpdateBatch({{1, std::nullopt}}, false)));
    ASSERT_TRUE(test::finish(signedIn.ticketUpdateBatch({{1, std::nullopt}}, true)));
    EXPECT_EQ(m_transport.requests[0].headers.value("Authorization"), "Bearer acct");
    // With false the batch goes out without the account token although the provider has one. The
    // single ticket call sends it without being asked.
    EXPECT_FALSE(m_transport.requests[1].headers.contains("Authorization"));
    EXPECT_EQ(m_transport.requests[2].headers.value("Authorization"), "Bearer acct");

    FeedbackConfiguration emptyToken = configuration();
    // An empty account token counts as none; otherwise the header would read "Bearer " with
    // nothing behind it.
    emptyToken.accessTokenProvider = [] { return std::optional<std::string>(""); };
    m_transport.answer(200, R"({"id":1,"subject":"s","status":"open"})");
    ASSERT_TRUE(test::finish(FeedbackClient(emptyToken, m_transport, m_clock).ticket(1, "")));
    // The recorded requests were not cleared, so index 3 is the fourth request of the test and
    // belongs to this last client.
    EXPECT_FALSE(m_transport.requests[3].headers.contains("Authorization"));
}

TEST_F(FeedbackClientTest, TicketTokensArePercentEncodedQueries) {
    struct Case {
        std::optional<std::string> token;
        std::string url;
    };
    // The second token holds characters with a meaning in a query: a bare "&" would end the value
    // at "d", and a bare "+" is read as a blank by many servers. An empty token and a missing one
    // both leave out the whole query, not just the value.
    const std::vector<Case> cases{
        {"tok_ab", "https://a.example/api/support/tickets/7?access_token=tok_ab"},
        {"a+b/c=d&e", "https://a.example/api/support/tickets/7?access_token=a%2Bb%2Fc%3Dd%26e"},
        {"", "https://a.example/api/support/tickets/7"},
        {std::nullopt, "https://a.example/api/support/tickets/7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Clearing makes index 0 the request of the current case.
        m_transport.requests.clear();
        m_transport.answer(200, R"({"id":7,"subject":"s","status":"open"})");
        ASSERT_TRUE(test::finish(client().ticket(7, c.token)));
        EXPECT_EQ(m_transport.requests.at(0).url, c.url);
        EXPECT_EQ(m_transport.requests[0].method, base::HttpMethod::get);
        EXPECT_FALSE(m_transport.requests[0].headers.contains("Content-Type"));
    }
}

TEST_F(FeedbackClientTest, StatusesMapToErrors) {
    // The expected retry date is computed from the same clock the client uses, so it can be
    // compared exactly.
    const double now = m_clock.wallTime();
    struct Case {
        const char* name;
        int status;
        std::string body;
        HttpHeaders headers;
        FeedbackError error;
    };
    // 502, 503 and 504 mean an unavailable server, and their body is ignored, while 500 and 501
    // are unknown errors that keep a readable detail. In a 422 list the "msg" texts are joined
    // with a blank, so "a" and "b" give "a b". An empty "detail" still wins over "message", which
    // is why that row expects "" and not "m". A body without usable text leaves the error with its
    // status alone.
    const std::vector<Case> cases{
        {"503", 503, R"({"detail":"x"})", {}, FeedbackError::serverUnavailable(503)},
        {"502", 502, "", {}, FeedbackError::serverUnavailable(502)},
        {"504", 504, "", {}, FeedbackError::serverUnavailable(504)},
        {"500 detail", 500, R"({"detail":"boom"})", {}, FeedbackError::unknown(500, "boom")},
        {"501", 501, "<html>", {}, FeedbackError::unknown(501)},
        {"302", 302, "", {{"Location", "https://elsewhere/"}}, FeedbackError::unknown(302)},
        {"422 list", 422, R"({"detail":[{"msg":"a"},{"msg":"b"}]})", {},
         FeedbackError::invalid(422, "a b")},
        {"422 list without msg", 422, R"({"detail":[{"loc":"a"}]})", {},
         FeedbackError::invalid(422)},
        {"400 message", 400, R"({"message":"m"})", {}, FeedbackError::invalid(400, "m")},
        {"400 empty detail", 400, R"({"detail":"","message":"m"})", {},
         FeedbackError::invalid(400, "")},
        {"404 array", 404, R"(["x"])", {}, FeedbackError::invalid(404)},
        {"429", 429, "", {{"Retry-After", "120"}}, FeedbackError::rateLimited(now + 120)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_transport.answer(c.status, c.body, c.headers);
        const auto result = test::finish(client().ticket(1, std::nullopt));
        ASSERT_FALSE(result);
        // Comparing the whole failure covers the kind, the status and the text together.
        EXPECT_EQ(result.error(), FeedbackFailure::of(c.error));
    }
}

TEST_F(FeedbackClientTest, TransferFailuresMapToOfflineCancelledOrFixedTexts) {
    struct Case {
        HttpError error;
        FeedbackFailure failure;
    };
    // Five different transfer faults become one offline error, TLS trouble included, and a
    // cancellation is kept apart from the errors. The other rows stay unknown errors without a
    // status, since no usable answer came in; two of the texts come from base::describe and one is
    // the client's own "Invalid response".
    const std::vector<Case> cases{
        {HttpError::offline, FeedbackFailure::of(FeedbackError::offline())},
        {HttpError::connectionLost, FeedbackFailure::of(FeedbackError::offline())},
        {HttpError::timeout, FeedbackFailure::of(FeedbackError::offline())},
        {HttpError::idleTimeout, FeedbackFailure::of(FeedbackError::offline())},
        {HttpError::tls, FeedbackFailure::of(FeedbackError::offline())},
        {HttpError::cancelled, FeedbackFailure::cancellation()},
        {HttpError::badResponse,
         FeedbackFailure::of(FeedbackError::unknown(std::nullopt, "Invalid response"))},
        {HttpError::tooLarge, FeedbackFailure::of(FeedbackError::unknown(
                                  std::nullopt, base::describe(HttpError::tooLarge)))},
        {HttpError::io,
         FeedbackFailure::of(FeedbackError::unknown(std::nullopt, base::describe(HttpError::io)))},
        {HttpError::other, FeedbackFailure::of(FeedbackError::unknown(
                               std::nullopt, base::describe(HttpError::other)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(base::describe(c.error));
        m_transport.fail(c.error);
        const auto result = test::finish(client().messages(1, "tok"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.failure);
    }
}

TEST_F(FeedbackClientTest, PlainHttpReachesOnlyLoopback) {
    struct Case {
        std::string base;
        bool allowed;
    };
    const std::vector<Case> cases{
        {"http://127.0.0.1:8080/api/support/", true}, {"http://127.9.8.7/", true},
        {"http://localhost:1/", true},                {"http://[::1]:9/", true},
        {"http://192.0.2.1/api/support/", false},     {"http://128.0.0.1/", false},
        {"http://localhost.example/", false},         {"ftp://127.0.0.1/", false},
        {"not a url", false},                         {"https://192.0.2.1/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        m_transport.requests.clear();
        FeedbackConfiguration configured = configuration();
        configured.supportBaseURL = c.base;
        // The answer is queued before it is known whether a request will go out. A refused case
        // leaves it in the queue, where the next case would find it in front of its own, so the
        // refusing branch uses it up with an ordinary call.
        m_transport.answer(200, R"({"id":1,"subject":"s","status":"open"})");
        const auto result =
            test::finish(FeedbackClient(configured, m_transport, m_clock).ticket(1, "tok"));
        if (c.allowed) {
            EXPECT_TRUE(result);
            EXPECT_EQ(m_transport.requests.size(), 1u);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(),
                      FeedbackFailure::of(FeedbackError::unknown(std::nullopt, "Insecure address")));
            // An error alone would not be enough: the token is part of the address, so the request
            // has to be stopped before the transport sees it.
            EXPECT_TRUE(m_transport.requests.empty()) << "nothing may go out";
            // the answer no request took
            (void)test::finish(client().ticket(1, std::nullopt));
        }
    }
}

TEST_F(FeedbackClientTest, UnreadableAnswersFailWithoutLeakingTheToken) {
    // The bodies cover a wrong type for a required field, a missing subject, text that is not
    // JSON, and an empty body. The last one shows that "priority" may be left out, as other tests
    // do, but must not be a number when present.
    const std::vector<std::string> bodies{
        R"({"id":1,"subject":5,"status":"open"})", "<html><body>hi</body></html>", "",
        R"({"id":1,"status":"open"})",             R"({"id":"1","subject":"s","status":"o"})",
        R"({"id":1,"subject":"s","status":"open","priority":3})",
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        // A new capture per body starts with no lines, which makes the count of exactly one line
        // below hold for each case.
        base::LogCapture log;
        m_transport.answer(200, body);
        const auto result = test::finish(client().ticket(1, "tok_secret"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  FeedbackFailure::of(FeedbackError::unknown(std::nullopt, "Unreadable response")));
        ASSERT_EQ(log.lines().size(), 1u);
        // The log may name the failure but not the request address: neither the token nor the name
        // of the query parameter that carries it may appear.
        EXPECT_EQ(log.lines()[0].find("tok_secret"), std::string::npos);
        EXPECT_EQ(log.lines()[0].find("access_token"), std::string::npos);
    }
}

TEST_F(FeedbackClientTest, UpdatesGoInGroupsOfFiftyAndKeepTheLargestPollHint) {
    std::vector<FeedbackTicketReference> references;
    // 120 references split into groups of 50, 50 and 20. The second one gets an empty token to see
    // how that is sent.
    for (int i = 1; i <= 120; ++i) references.push_back({i, i == 2 ? "" : "t" + std::to_string(i)});
    // The hints are 30, none and 90 seconds. The result must be 90, so a group without a hint
    // neither clears nor lowers what the others gave.
    m_transport.answer(200, R"({"tickets":[{"id":1,"status":"open"}],"poll_after_s":30})");
    m_transport.answer(200, R"({"tickets":[{"id":51}]})");
    m_transport.answer(200, R"({"tickets":[{"id":101,"error":""}],"poll_after_s":90})");
    const auto batch = test::finish(client().ticketUpdateBatch(references, false));
    ASSERT_TRUE(batch);
    ASSERT_EQ(m_transport.requests.size(), 3u);
    const std::vector<std::size_t> sizes{50, 50, 20};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m_transport.requests[i].url, "https://a.example/api/support/tickets/updates");
        EXPECT_EQ(jsonOf(m_transport.requests[i])["tickets"].size(), sizes[i]);
    }
    // An empty token is left out of the element, not sent as an empty string.
    EXPECT_EQ(jsonOf(m_transport.requests[0])["tickets"][1], nlohmann::json::parse(R"({"id":2})"));
    EXPECT_EQ(jsonOf(m_transport.requests[0])["tickets"][0],
              nlohmann::json::parse(R"({"id":1,"access_token":"t1"})"));
    ASSERT_EQ(batch->tickets.size(), 3u);
    // Tickets of the groups are joined in request order, so the one from the second answer sits at
    // index 1.
    EXPECT_EQ(batch->tickets[1].id, 51);
    // The "error" text in the answer is empty, so its presence alone marks the ticket as
    // unreachable.
    EXPECT_TRUE(batch->tickets[2].isUnreachable());
    EXPECT_EQ(batch->pollAfter, 90.0);
}

TEST_F(FeedbackClientTest, AFailingGroupFailsTheWholeBatch) {
    std::vector<FeedbackTicketReference> references;
    // 60 references make two groups, of 50 and 10. The first succeeds and the second gets a 503.
    for (int i = 1; i <= 60; ++i) references.push_back({i});
    m_transport.answer(200, R"({"tickets":[{"id":1}]})");
    m_transport.answer(503);
    const auto batch = test::finish(client().ticketUpdates(references, false));
    // The ticket from the first group is dropped with the failure, so a caller gets either the
    // complete result or an error.
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error(), FeedbackFailure::of(FeedbackError::serverUnavailable(503)));

    m_transport.requests.clear();
    // No references means success with an empty batch, without asking the server.
    const auto empty = test::finish(client().ticketUpdateBatch({}, false));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, FeedbackTicketUpdateBatch{});
    EXPECT_TRUE(m_transport.requests.empty());
}

// A bad element of "tickets" once failed every later check, holding back all other replies.
TEST_F(FeedbackClientTest, ABadTicketElementIsSkippedNotFatal) {
    base::LogCapture log;
    // A status the client does not know is kept as plain text, while an element whose ID is not a
    // number is left out. The unreadable poll hint is treated as missing and does not spoil the
    // tickets.
    m_transport.answer(200, R"({"tickets":[{"id":1,"status":"escalated"},{"id":"x"}],
                               "poll_after_s":"soon"})");
    const auto batch = test::finish(client().ticketUpdateBatch({{1, "t"}}, false));
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->tickets.size(), 1u);
    EXPECT_EQ(batch->tickets[0].status, "escalated");
    EXPECT_EQ(batch->pollAfter, std::nullopt);
    // The index counts from 0, so 1 is the second element. The log line gives the position and not
    // the content of the skipped entry.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"error replies replies.skip-entry index=1"}));

    // Leniency ends at the list itself: a missing "tickets", an object in its place, or an array
    // as the whole answer fails the call.
    for (const char* body : {R"({"poll_after_s":5})", R"({"tickets":{}})", "[]"}) {
        SCOPED_TRACE(body);
        m_transport.answer(200, body);
        EXPECT_FALSE(test::finish(client().ticketUpdateBatch({{1, "t"}}, false)));
    }
}

TEST_F(FeedbackClientTest, MarkReadSendsWholeUtcSecondsAndNothingForNoIds) {
    // With no message IDs the call succeeds without a request, so it needs no queued answer here.
    EXPECT_TRUE(test::finish(client().markRead(3, "tok", {}, 0, false)));
    EXPECT_TRUE(m_transport.requests.empty());

    // The body is not JSON on purpose: for this call the status alone decides, and parsing the
    // body would turn a success into a failure.
    m_transport.answer(204, "not read at all");
    // 2024-05-01T10:00:00.750Z
    ASSERT_TRUE(test::finish(client().markRead(3, "tok", {9, 4}, 1714557600.75, false)));
    ASSERT_EQ(m_transport.requests.size(), 1u);
    EXPECT_EQ(m_transport.requests[0].url, "https://a.example/api/support/tickets/3/read");
    // The .75 second is cut off and not rounded, so the time stays at 10:00:00. The IDs keep the
    // order in which they were given, and the token goes into the body here instead of the
    // address.
    EXPECT_EQ(jsonOf(m_transport.requests[0]),
              nlohmann::json::parse(R"({"access_token":"tok","message_ids":[9,4],
                                        "read_at":"2024-05-01T10:00:00Z"})"));
}

TEST_F(FeedbackClientTest, RepliesAreSentAndTheStoredMessageComesBack) {
    m_transport.answer(201, R"({"id":11,"ticket_id":3,"body":"Noch eine Frage"})");
    const auto message = test::finish(client().sendMessage(3, "tok", "Noch eine Frage"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->id, 11);
    // The answer contains no sender type, so "user" is what the client fills in for a message that
    // was just sent.
    EXPECT_EQ(message->senderType, "user");
    EXPECT_EQ(m_transport.requests[0].url,
              "https://a.example/api/support/tickets/3/messages?access_token=tok");
    // The body holds only the text; ticket and token are already in the address.
    EXPECT_EQ(jsonOf(m_transport.requests[0]), nlohmann::json::parse(R"({"body":"Noch eine Frage"})"));
}

TEST(FeedbackRetryDateTest, ReadsSecondsAndDatesWithinADay) {
    const double now = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
    struct Case {
        const char* name;
        HttpHeaders headers;
        double expected;
    };
    // The wait is kept between 1 second and one day: "0" gives 1, and 31536000 seconds gives
    // 86400. Anything missing or unreadable gives 60 seconds, including a sign, an exponent or a
    // line break. Blanks, tabs and the no-break space around a number are trimmed. A date is
    // turned into its distance from now, so 08:51:37 against 08:49:37 gives 120 seconds. A date
    // that is not in the future gives 60, not the lower limit of 1.
    const std::vector<Case> cases{
        {"none", {}, now + 60},
        {"empty", {{"Retry-After", " \t"}}, now + 60},
        {"zero", {{"retry-after", "0"}}, now + 1},
        {"120", {{"RETRY-AFTER", "120"}}, now + 120},
        {"fraction", {{"Retry-After", "2.5"}}, now + 2.5},
        {"padded", {{"Retry-After", "\u00a0 30\t"}}, now + 30},
        {"a year", {{"Retry-After", "31536000"}}, now + 86400},
        {"negative", {{"Retry-After", "-5"}}, now + 60},
        {"exponent", {{"Retry-After", "1e3"}}, now + 60},
        {"line break", {{"Retry-After", "30\n"}}, now + 60},
        {"date ahead", {{"Retry-After", "Sun, 06 Nov 1994 08:51:37 GMT"}}, now + 120},
        {"date now", {{"Retry-After", "Sun, 06 Nov 1994 08:49:37 GMT"}}, now + 60},
        {"date past", {{"Retry-After", "Sat, 05 Nov 1994 08:49:37 GMT"}}, now + 60},
        {"date years ahead", {{"Retry-After", "Tue, 06 Nov 2029 08:49:37 GMT"}}, now + 86400},
        {"garbage", {{"Retry-After", "soon"}}, now + 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The results are seconds as doubles, one of them with a fraction, so the comparison
        // allows for rounding in the last digits.
        EXPECT_DOUBLE_EQ(FeedbackClient::retryDate(c.headers, now), c.expected);
    }
}

}  // namespace
}  // namespace tessora::feedback
