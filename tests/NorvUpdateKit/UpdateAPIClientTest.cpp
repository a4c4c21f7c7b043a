// The update client over the real HTTP client against the in-process fake server: the request
// as it arrives, the mapping of every kind of answer and failure, and the answer's reader.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "NorvUpdateKit/UpdateAPIClient.h"
#include "FakeServiceTest.h"
#include "UpdateTaskTesting.h"
#include "base/HttpClient.h"
#include "base/MainQueue.h"
#include "base/QtTestApp.h"
#include "fake-http/FakeHttpServer.h"

namespace tessora::update {
namespace {

using namespace std::chrono_literals;
using fakehttp::FakeHttpServer;
using fakehttp::FakeResponse;
using Kind = UpdateError::Kind;

constexpr const char* latestPath = "/api/desktop-licenses/products/tessora/latest-version";
constexpr const char* answer412 =
    R"({"version":"4.1.2","build":412,"download_url":"https://dl.example/T.tar.xz?sig=a%2Bb"})";

class UpdateAPIClientTest : public test::FakeServiceTest {
protected:
    // The short timeout is passed only where a slow answer is wanted. The default of ten seconds
    // leaves room for ordinary answers.
    UpdateAPIClient client(std::string base, std::vector<std::string> languages = {},
                           std::chrono::milliseconds timeout = 10s) {
        return UpdateAPIClient(std::move(base), session(), timeout,
                               std::move(languages));
    }
    // Runs the asynchronous fetch to its end and returns its plain result. A client passed as a
    // temporary lives until the full expression ends, so it outlasts the fetch.
    base::Expected<LatestVersionResponse, UpdateError> fetch(const UpdateAPIClient& client) {
        return test::finish(client.fetchLatestVersion("tessora"));
    }
};

TEST_F(UpdateAPIClientTest, SendsOnlyAcceptAndAcceptLanguageBesideHost) {
    m_server->setResponse("GET", latestPath, {.body = answer412});
    const auto result = fetch(client(base(), {"de-DE", "en-US", "fr"}));
    ASSERT_TRUE(result) << describe(result.error());
    EXPECT_EQ(result->build, 412);
    const auto requests = m_server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, latestPath);
    // The list is compared whole, so order counts and a further header, such as one naming the
    // client, would fail the test.
    const fakehttp::FakeHeaders expected = {
        {"Host", "127.0.0.1:" + std::to_string(m_server->port())},
        {"Accept", "application/json"},
        {"Accept-Language", "de-DE,en-US;q=0.9,fr;q=0.8"}};
    EXPECT_EQ(requests[0].headers, expected);
}

TEST_F(UpdateAPIClientTest, NoLanguagesSendNoAcceptLanguage) {
    m_server->setResponse("GET", latestPath, {.body = answer412});
    // Empty entries are discarded, and with none left the header is omitted and not sent with an
    // empty value.
    ASSERT_TRUE(fetch(client(base(), {"", ""})));
    const auto requests = m_server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].header("Accept-Language"));
    EXPECT_EQ(requests[0].headers.size(), 2u);  // Host and Accept
}

TEST(UpdateAcceptLanguage, WeightsInTenths) {
    struct Case {
        std::vector<std::string> languages;
        std::optional<std::string> value;
    };
    // The first language carries no weight and each later one loses a tenth, so the sixth gets 0.5
    // and the list stops there: g and h are dropped. Empty entries are removed before counting,
    // which is why "en" after a gap still gets 0.9 and not 0.8.
    const Case cases[] = {
        {{"de-DE", "en-US", "fr"}, "de-DE,en-US;q=0.9,fr;q=0.8"},
        {{"a", "b", "c", "d", "e", "f", "g", "h"}, "a,b;q=0.9,c;q=0.8,d;q=0.7,e;q=0.6,f;q=0.5"},
        {{"", "de"}, "de"},
        {{"de", "", "en"}, "de,en;q=0.9"},
        {{}, std::nullopt},
        {{""}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UpdateAPIClient::acceptLanguageValue(c.languages), c.value)
            << testing::PrintToString(c.languages);
    }
}

TEST_F(UpdateAPIClientTest, ABasePathIsReplacedAndItsQueryKept) {
    m_server->setResponse("GET", latestPath, {.body = answer412});
    ASSERT_TRUE(fetch(client(base() + "/some/path/?channel=beta")));
    const auto requests = m_server->requests();
    ASSERT_EQ(requests.size(), 1u);
    // The product path takes the place of the configured path and is not appended to it, while the
    // query is carried over.
    EXPECT_EQ(requests[0].target, std::string(latestPath) + "?channel=beta");
}

TEST(UpdateLatestVersionURL, FormsOrRefuses) {
    struct Case {
        const char* base;
        std::optional<std::string> url;
    };
    // Port and query survive, the path is replaced and the fragment is dropped. An empty or
    // unparsable base gives an error and not a half-formed address.
    const Case cases[] = {
        {"https://updates.example", "https://updates.example" + std::string(latestPath)},
        {"https://updates.example:8443/x/y?a=1&b=2#frag",
         "https://updates.example:8443" + std::string(latestPath) + "?a=1&b=2"},
        {"", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto url = UpdateAPIClient::latestVersionURL(c.base, "tessora");
        if (c.url) {
            ASSERT_TRUE(url) << c.base;
            EXPECT_EQ(*url, *c.url);
        } else {
            ASSERT_FALSE(url) << c.base;
            EXPECT_EQ(url.error(), UpdateError{.kind = Kind::invalidEndpoint});
        }
    }
}

TEST_F(UpdateAPIClientTest, AnUnusableBaseIsAnInvalidEndpointWithoutARequest) {
    // Building the client with an unusable base succeeds. The error appears only when fetching,
    // before anything reaches the network.
    const auto result = fetch(client("::"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), UpdateError{.kind = Kind::invalidEndpoint});
    EXPECT_TRUE(m_server->requests().empty());
}

TEST_F(UpdateAPIClientTest, StatusesOtherThan200AreServerErrors) {
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    // Only 200 counts as an answer, so 204 and 304 are errors as well. The body becomes the
    // message: an empty body stays an empty message, and one that is not valid UTF-8 is replaced
    // by a fixed text.
    const Case cases[] = {
        {500, "boom", "boom"},
        {204, "", ""},
        {304, "", ""},
        {404, "", ""},
        {503, "\xff\xfe not utf-8", "Unknown error"},
    };
    for (const Case& c : cases) {
        m_server->queueResponse("GET", latestPath, {.status = c.status, .body = c.body});
        const auto result = fetch(client(base()));
        ASSERT_FALSE(result) << c.status;
        EXPECT_EQ(result.error(),
                  (UpdateError{.kind = Kind::serverError, .statusCode = c.status, .message = c.message}))
            << describe(result.error());
    }
}

TEST_F(UpdateAPIClientTest, ASlowAnswerIsATimeout) {
    // The server waits three seconds against a limit of 300 ms, so the client has to give up
    // first. With the fixture's default limit the same answer would arrive in time.
    m_server->setResponse("GET", latestPath, {.body = answer412, .delayBeforeHeaders = 3s});
    const auto result = fetch(client(base(), {}, 300ms));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), UpdateError{.kind = Kind::timeout});
}

TEST_F(UpdateAPIClientTest, AClosedPortIsANetworkErrorWithoutAddress) {
    // A port that was just free: bound, read and closed again.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port stays 0 and the system picks a free one when binding. The call to
    // getsockname then reads back which port that was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    // The port is stored in network byte order and has to be turned round before it is put into
    // the address text.
    const int port = ntohs(address.sin_port);
    ::close(probe);

    const auto result = fetch(client("http://127.0.0.1:" + std::to_string(port)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::networkError);
    // The message is the general text for the failure, which lets the next check require that the
    // host does not show up in the rendered error.
    EXPECT_EQ(result.error().message, base::describe(base::HttpError::offline));
    EXPECT_EQ(describe(result.error()).find("127.0.0.1"), std::string::npos);
}

TEST_F(UpdateAPIClientTest, UnusableAnswersAreAnInvalidResponseType) {
    struct Case {
        const char* name;
        FakeResponse response;
    };
    // Three ways to get no usable HTTP answer: a reply that is not HTTP, a redirect to another
    // protocol, and a redirect back to the same path that never yields a body. The caller sees the
    // same error for each of them.
    const Case cases[] = {
        {"garbage", {.raw = std::string("SPDY/9 nonsense\r\n\r\n")}},
        {"foreign scheme", FakeResponse::redirect(302, "ftp://127.0.0.1/latest")},
        {"loop", FakeResponse::redirect(302, latestPath)},
    };
    for (const Case& c : cases) {
        m_server->setResponse("GET", latestPath, c.response);
        const auto result = fetch(client(base()));
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(),
                  (UpdateError{.kind = Kind::networkError, .message = "Invalid response type"}))
            << c.name << ": " << describe(result.error());
    }
}

TEST(UpdateFailureMapping, EveryTransportFailure) {
    struct Case {
        base::HttpError error;
        UpdateError expected;
    };
    // Both kinds of timeout become one, and a request that could not be formed counts as a bad
    // endpoint. A bad response has its own fixed message, while the remaining failures pass on the
    // transport's description.
    const Case cases[] = {
        {base::HttpError::timeout, {.kind = Kind::timeout}},
        {base::HttpError::idleTimeout, {.kind = Kind::timeout}},
        {base::HttpError::invalidRequest, {.kind = Kind::invalidEndpoint}},
        {base::HttpError::badResponse, {.kind = Kind::networkError, .message = "Invalid response type"}},
        {base::HttpError::offline,
         {.kind = Kind::networkError, .message = base::describe(base::HttpError::offline)}},
        {base::HttpError::tls,
         {.kind = Kind::networkError, .message = base::describe(base::HttpError::tls)}},
        {base::HttpError::tooLarge,
         {.kind = Kind::networkError, .message = base::describe(base::HttpError::tooLarge)}},
    };
    for (const Case& c : cases) {
        // Feeds the failure straight into the interpreting step, so cases such as TLS errors need
        // no server. The target holds a marker word that the check below looks for, since the
        // address in a failure must not reach the rendered error.
        const base::HttpResult failed = base::unexpected(
            base::HttpFailure{.error = c.error, .target = "https://secret.example/path"});
        const auto result = UpdateAPIClient::interpret(failed);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected) << describe(result.error());
        EXPECT_EQ(describe(result.error()).find("secret"), std::string::npos);
    }
}

TEST_F(UpdateAPIClientTest, UndecodableAnswersNameTheirKey) {
    struct Case {
        const char* body;
        const char* key;
    };
    // Missing keys and keys of the wrong type are both reported by name. A build of 1.5 is refused
    // and not rounded, and optional keys still have to have the right type when present.
    const Case cases[] = {
        {R"({"version":"1","build":"412"})", "build"},
        {R"({"version":"1"})", "build"},
        {R"({"version":"1","build":1.5})", "build"},
        {R"({"build":412})", "version"},
        {R"({"version":2,"build":412})", "version"},
        {R"({"version":"1","build":412,"download_size_bytes":"9"})", "download_size_bytes"},
        {R"({"version":"1","build":412,"token":7})", "token"},
    };
    for (const Case& c : cases) {
        m_server->queueResponse("GET", latestPath, {.body = c.body});
        const auto result = fetch(client(base()));
        ASSERT_FALSE(result) << c.body;
        EXPECT_EQ(result.error().kind, Kind::decodingError) << c.body;
        // Compares only the start, which leaves the wording after the key free to change.
        EXPECT_TRUE(result.error().message.starts_with("Failed to decode version response: " +
                                                       std::string(c.key)))
            << result.error().message;
    }
}

TEST(UpdateResponseReader, NullsAndUnknownKeys) {
    // A null optional field reads the same as a missing one, so the result equals a record with
    // just version and build set. The unknown key is skipped without an error.
    const auto allNull = decodeLatestVersionResponse(
        R"({"version":"2.0","build":7,"download_url":null,"release_notes":null,
            "min_os_version":null,"release_date":null,"download_size_bytes":null,
            "download_sha256":null,"download_url_versioned":null,"token":null,"extra":[1]})");
    ASSERT_TRUE(allNull) << allNull.error();
    EXPECT_EQ(*allNull, (LatestVersionResponse{.version = "2.0", .build = 7}));

    // The token comes first here although the record keeps it last, so reading must not depend on
    // key order. A build written as 7.0 is read as the whole number 7.
    const auto whole = decodeLatestVersionResponse(
        R"({"token":"t","version":"2.0","build":7.0,"download_url":"u","release_notes":"n",
            "min_os_version":"2.36","release_date":"2025-03-14","download_size_bytes":12300000,
            "download_sha256":"ab","download_url_versioned":"v"})");
    ASSERT_TRUE(whole) << whole.error();
    const LatestVersionResponse expected{.version = "2.0", .build = 7, .downloadUrl = "u",
                                         .releaseNotes = "n", .minOsVersion = "2.36",
                                         .releaseDate = "2025-03-14",
                                         .downloadSizeBytes = 12300000, .downloadSha256 = "ab",
                                         .downloadUrlVersioned = "v", .token = "t"};
    EXPECT_EQ(*whole, expected);
    // Written in the record's order, read back the same.
    EXPECT_EQ(encodeLatestVersionResponse(expected),
              R"({"version":"2.0","build":7,"download_url":"u","release_notes":"n",)"
              R"("min_os_version":"2.36","release_date":"2025-03-14",)"
              R"("download_size_bytes":12300000,"download_sha256":"ab",)"
              R"("download_url_versioned":"v","token":"t"})");
    // Encoding and decoding must cancel out with every optional field filled, so a field added to
    // only one side would be lost here.
    EXPECT_EQ(decodeLatestVersionResponse(encodeLatestVersionResponse(expected)).value(), expected);
    // Valid JSON that is no object is refused just like JSON that is cut off.
    EXPECT_FALSE(decodeLatestVersionResponse("[1]"));
    EXPECT_FALSE(decodeLatestVersionResponse("{"));
}

TEST(UpdateErrorRendering, ReadsLikeItsCase) {
    EXPECT_EQ(describe(UpdateError{.kind = Kind::serverError, .statusCode = 500, .message = "boom"}),
              R"(serverError(statusCode: 500, message: "boom"))");
    // Quotes inside a message are escaped with a backslash, so the end of the message stays
    // recognisable in the rendered text.
    EXPECT_EQ(describe(UpdateError{.kind = Kind::networkError, .message = "a \"b\""}),
              R"(networkError("a \"b\""))");
    EXPECT_EQ(describe(UpdateError{.kind = Kind::decodingError, .message = "x"}),
              R"(decodingError("x"))");
    // Kinds without details are rendered as the bare name, with no empty brackets.
    EXPECT_EQ(describe(UpdateError{.kind = Kind::invalidEndpoint}), "invalidEndpoint");
    EXPECT_EQ(describe(UpdateError{.kind = Kind::timeout}), "timeout");
}

TEST(UpdateClientRequest, LimitsFollowTheTimeout) {
    // Client and queue are declared before the update client that uses them, so they are destroyed
    // after it. Nothing is sent in this test; the request is only built and examined.
    base::HttpClient http;
    base::MainQueue main;
    const UpdateAPIClient client("https://updates.example", UpdateSession{http, main}, 10s, {});
    const auto request = client.request("tessora");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->timeout, 10s);
    // One second above the overall limit, so during a slow connection the overall limit runs out
    // first.
    EXPECT_EQ(request->connectTimeout, 11s);
    EXPECT_TRUE(request->followRedirects);
    EXPECT_EQ(request->maxRedirects, 5);
    // For this https base, a redirect must not lead to plain http or another protocol.
    EXPECT_EQ(request->redirectProtocols, "https");
    // 1 << 20 is 1,048,576 bytes, which bounds how much of an answer is accepted.
    EXPECT_EQ(request->maxBodyBytes, 1u << 20);
}

}  // namespace
}  // namespace tessora::update
