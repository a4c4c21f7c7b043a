// The fake server's handler for requests no queued answer takes, and answers of raw bytes.

#include "fake-http/FakeHttpServer.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/HttpClient.h"

namespace tessora::fakehttp {
namespace {

base::HttpResult fetch(base::HttpClient& client, const FakeHttpServer& server, const std::string& target) {
    base::HttpRequest request;
    request.url = server.url(target);
    return client.perform(std::move(request));
}

TEST(FakeHttpHandlerTest, QueuedAnswersComeFirstThenTheHandlerThenTheRoutes) {
    auto server = std::move(FakeHttpServer::start()).value();
    // Two kinds of answer compete for /handled besides the handler, so the order of the cases
    // shows which one wins.
    server->setResponse("GET", "/route", {.status = 200, .body = "route"});
    server->setResponse("GET", "/handled", {.status = 200, .body = "route"});
    server->queueResponse("GET", "/handled", {.status = 201, .body = "queued"});
    server->setHandler([](const FakeRequest& request) -> std::optional<FakeResponse> {
        // Compares the path without the query, so /handled?x=1 is taken as well; an empty optional
        // passes the request on to the routes.
        if (request.path() != "/handled") return std::nullopt;
        return FakeResponse{.status = 202, .body = "handler " + request.target};
    });
    base::HttpClient client;
    struct Case {
        const char* target;
        int status;
        const char* body;
    };
    // The rows depend on their order: the first uses up the queued 201, which leaves the second to
    // the handler. The last matches nothing and gets the server's own 404.
    const Case cases[] = {{"/handled", 201, "queued"},
                          {"/handled?x=1", 202, "handler /handled?x=1"},
                          {"/route", 200, "route"},
                          {"/missing", 404, "not found"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const auto result = fetch(client, *server, c.target);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(base::toString(result->body), c.body);
    }
}

TEST(FakeHttpHandlerTest, RawBytesAreNoHttpAnswer) {
    auto server = std::move(FakeHttpServer::start()).value();
    // Thirteen bytes: nine of text, CR and LF, then 0x01 and 0xFF. No status line is put in front
    // of them.
    server->queueResponse("GET", "/raw", {.raw = std::string("SSH-2.0-x\r\n\x01\xff", 13)});
    base::HttpClient client;
    const auto result = fetch(client, *server, "/raw");
    // The connection itself works, so the failure must be named as a bad answer.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error, base::HttpError::badResponse);
}

}  // namespace
}  // namespace tessora::fakehttp
