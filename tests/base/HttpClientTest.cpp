// The real HTTP client against the fake server on 127.0.0.1: what goes on the wire, resumable
// file downloads, the limits, TLS, cancellation, redirects and what error texts may contain.

#include "base/HttpAwaitable.h"
#include "base/HttpClient.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include <QCoro/QCoroTask>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fake-http/FakeHttpServer.h"
#include "fake-http/TestCertificateAuthority.h"

namespace tessora::base {
namespace {

using namespace std::chrono_literals;
using fakehttp::FakeHttpServer;
using fakehttp::FakeRequest;
using fakehttp::FakeResponse;
using fakehttp::TestCertificateAuthority;

// Collects posted tasks; the test thread runs them, so it is the executor's thread.
class TestExecutor final : public Executor {
public:
    void post(std::function<void()> task) override {
        {
            const std::lock_guard lock(sperre);
            m_tasks.push_back(std::move(task));
        }
        m_posted.notify_all();
    }
    bool isCurrent() const override { return std::this_thread::get_id() == m_thread; }
    const std::string& label() const override { return m_label; }

    std::size_t pending() const {
        const std::lock_guard lock(sperre);
        return m_tasks.size();
    }

    // Runs tasks until `done` holds. The limit only keeps a broken client from hanging ctest.
    bool runUntil(const std::function<bool()>& done) {
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock lock(sperre);
                if (!m_posted.wait_until(lock, giveUp, [&] { return !m_tasks.empty(); })) {
                    return false;
                }
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
        return true;
    }

private:
    const std::thread::id m_thread = std::this_thread::get_id();
    const std::string m_label = "test";
    mutable std::mutex sperre;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_tasks;
};

std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>((i * 7 + i / 251) % 251);
    }
    return text;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void writeFile(const std::filesystem::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
}

// A port nobody listens on: bound once by us, then closed.
std::uint16_t closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = FakeHttpServer::start();
        ASSERT_TRUE(started) << fakehttp::describe(started.error());
        server = std::move(started).value();
        std::string folder = (std::filesystem::temp_directory_path() / "http-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        directory = folder;
    }
    void TearDown() override {
        if (!directory.empty()) {
            std::filesystem::remove_all(directory);
        }
    }

    HttpResult run(HttpRequest request) {
        std::optional<HttpResult> result;
        client.send(std::move(request), executor, [&](HttpResult r) { result.emplace(std::move(r)); });
        if (!executor.runUntil([&] { return result.has_value(); })) {
            ADD_FAILURE() << "no completion";
            return unexpected(HttpFailure{});
        }
        return std::move(*result);
    }

    HttpRequest get(std::string_view target) {
        HttpRequest request;
        request.url = server->url(target);
        return request;
    }

    TestExecutor executor;
    std::unique_ptr<FakeHttpServer> server;
    HttpClient client;
    std::filesystem::path directory;
};

struct WireCase {
    const char* name;
    HttpMethod method;
    HttpHeaders headers;
    std::string body;
    const char* wireMethod;
    bool contentLength;
};

TEST_F(HttpClientTest, SendsExactlyTheCallersHeadersAndBody) {
    const WireCase cases[] = {
        {"get", HttpMethod::get, {{"Authorization", "Bearer abc"}, {"X-Trace", "1"}}, "", "GET", false},
        {"head", HttpMethod::head, {}, "", "HEAD", false},
        {"post json", HttpMethod::post, {{"Content-Type", "application/json"}}, R"({"a":1})", "POST", true},
        // curl would add a form Content-Type on its own
        {"post without type", HttpMethod::post, {{"X-Kind", "raw"}}, "raw bytes", "POST", true},
        {"post empty", HttpMethod::post, {}, "", "POST", true},
        // large enough that curl would ask for 100-continue
        {"post large", HttpMethod::post, {{"Content-Type", "image/png"}}, pattern(2 << 20), "POST", true},
        {"put", HttpMethod::put, {{"Content-Type", "text/plain"}}, "put body", "PUT", true},
        {"delete", HttpMethod::del, {{"Authorization", "Bearer abc"}}, "", "DELETE", false},
        {"delete with body", HttpMethod::del, {{"Content-Type", "application/json"}}, "{}", "DELETE", true},
    };
    for (const char* method : {"GET", "HEAD", "POST", "PUT", "DELETE"}) {
        FakeResponse response;
        response.headers = {{"X-Multi", "a"}, {"x-multi", "b"}, {"Content-Type", "text/plain"}};
        response.body = "ok";
        server->setResponse(method, "/echo", response);
    }

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const WireCase& c = cases[i];
        SCOPED_TRACE(c.name);
        HttpRequest request = get("/echo?a=1&b=%20x");
        request.method = c.method;
        request.headers = c.headers;
        request.body = toBytes(c.body);
        const HttpResult result = run(request);
        ASSERT_TRUE(result) << describe(result.error());
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(toString(result->body), c.method == HttpMethod::head ? "" : "ok");
        EXPECT_EQ(result->headers.values("X-MULTI"), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(result->headers.value("content-type"), "text/plain");

        ASSERT_EQ(server->requests().size(), i + 1);
        const FakeRequest wire = server->requests().back();
        EXPECT_EQ(wire.method, c.wireMethod);
        EXPECT_EQ(wire.target, "/echo?a=1&b=%20x");
        EXPECT_EQ(wire.body, c.body);
        EXPECT_FALSE(wire.chunked);
        fakehttp::FakeHeaders expected = {{"Host", "127.0.0.1:" + std::to_string(server->port())}};
        for (const HttpHeader& header : c.headers.entries()) {
            expected.emplace_back(header.name, header.value);
        }
        fakehttp::FakeHeaders others;
        std::optional<std::string> length;
        for (const auto& [name, value] : wire.headers) {
            if (name == "Content-Length") {
                length = value;
            } else {
                others.emplace_back(name, value);
            }
        }
        EXPECT_EQ(others, expected);
        EXPECT_EQ(length, c.contentLength ? std::optional(std::to_string(c.body.size())) : std::nullopt);
    }
}

TEST_F(HttpClientTest, RejectsRequestsItCannotSendAsGiven) {
    struct Case {
        const char* name;
        std::function<void(HttpRequest&)> change;
    };
    const Case cases[] = {
        {"foreign scheme", [](HttpRequest& r) { r.url = "ftp://127.0.0.1/file"; }},
        {"not a url", [](HttpRequest& r) { r.url = "no url at all"; }},
        {"header injection", [](HttpRequest& r) { r.headers.add("X-A", "1\r\nX-B: 2"); }},
        {"bad header name", [](HttpRequest& r) { r.headers.add("X A", "1"); }},
        {"own range header", [](HttpRequest& r) { r.headers.add("Range", "bytes=0-1"); }},
        {"range end before start", [](HttpRequest& r) { r.rangeStart = 10; r.rangeEnd = 5; }},
        {"get with body", [](HttpRequest& r) { r.body = toBytes("x"); }},
        {"head into a file", [](HttpRequest& r) { r.method = HttpMethod::head; r.bodyFile = "/nonexistent/x"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request = get("/any");
        c.change(request);
        const HttpResult result = run(request);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().error, HttpError::invalidRequest);
    }
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(HttpClientTest, ReturnsStatusesOutsideSuccessUnlessAskedToFail) {
    HttpRequest request = get("/missing");
    const HttpResult plain = run(request);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 404);
    EXPECT_EQ(toString(plain->body), "not found");

    request.requireSuccess = true;
    const HttpResult strict = run(request);
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error(), (HttpFailure{HttpError::httpStatus, 404, server->url("/missing")}));
}

TEST_F(HttpClientTest, DeliversOnTheGivenExecutorOnly) {
    server->setResponse("GET", "/a", FakeResponse{.body = "a"});
    bool done = false;
    bool onExecutorThread = false;
    client.send(get("/a"), executor, [&](HttpResult result) {
        EXPECT_TRUE(result);
        onExecutorThread = executor.isCurrent();
        done = true;
    });
    ASSERT_TRUE(server->waitForRequests(1, 10s));
    EXPECT_FALSE(done);  // never inline, never on the worker
    ASSERT_TRUE(executor.runUntil([&] { return done; }));
    EXPECT_TRUE(onExecutorThread);
}

TEST_F(HttpClientTest, ResumesAnInterruptedDownloadFromTheFileSize) {
    const std::string pack = pattern(64 << 10);
    FakeResponse whole{.body = pack, .ranges = true};
    FakeResponse stalls = whole;
    stalls.stallAfter = 20000;
    FakeResponse resets = whole;
    resets.resetAfter = 10000;
    server->queueResponse("GET", "/pack", stalls);
    server->queueResponse("GET", "/pack", resets);
    server->setResponse("GET", "/pack", whole);

    HttpRequest request = get("/pack");
    request.bodyFile = directory / "pack.part";
    request.idleTimeout = 300ms;

    const HttpResult stalled = run(request);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().error, HttpError::idleTimeout);
    EXPECT_EQ(std::filesystem::file_size(request.bodyFile), 20000u);

    const HttpResult broken = run(request);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().error, HttpError::connectionLost);
    const auto sizeAfterReset = std::filesystem::file_size(request.bodyFile);
    EXPECT_GE(sizeAfterReset, 20000u);
    EXPECT_LE(sizeAfterReset, 30000u);

    const HttpResult finished = run(request);
    ASSERT_TRUE(finished) << describe(finished.error());
    EXPECT_EQ(finished->status, 206);
    EXPECT_EQ(finished->fileSize, pack.size());
    EXPECT_TRUE(finished->body.empty());
    EXPECT_TRUE(readFile(request.bodyFile) == pack);

    const auto wire = server->requests();
    ASSERT_EQ(wire.size(), 3u);
    EXPECT_EQ(wire[0].header("Range"), std::nullopt);
    EXPECT_EQ(wire[1].header("Range"), "bytes=20000-");
    EXPECT_EQ(wire[2].header("Range"), "bytes=" + std::to_string(sizeAfterReset) + "-");
}

TEST_F(HttpClientTest, HandlesEachAnswerToAResumeRequest) {
    const std::string body = pattern(1000);
    struct Case {
        const char* name;
        std::string before;  // file content before the request
        std::optional<std::uint64_t> rangeStart, rangeEnd;
        FakeResponse answer;
        const char* range;  // Range sent
        std::optional<HttpError> error;
        int status;
        std::string after;
    };
    FakeResponse wrongStart{.status = 206, .headers = {{"Content-Range", "bytes 0-899/1000"}},
                            .body = body.substr(0, 900)};
    const Case cases[] = {
        {"range honoured", body.substr(0, 100), {}, {}, {.body = body, .ranges = true},
         "bytes=100-", {}, 206, body},
        {"range ignored: start over", "stale bytes", {}, {}, {.body = body}, "bytes=11-", {}, 200, body},
        {"partial reply at the wrong byte", body.substr(0, 100), {}, {}, wrongStart, "bytes=100-",
         HttpError::badResponse, 206, body.substr(0, 100)},
        {"file complete already", body, {}, {}, {.body = body, .ranges = true}, "bytes=1000-", {}, 416,
         body},
        {"part of a larger file", body.substr(400, 50), 400, 599, {.body = body, .ranges = true},
         "bytes=450-599", {}, 206, body.substr(400, 200)},
        // A part file must never receive the whole resource.
        {"part but whole reply", body.substr(400, 50), 400, 599, {.body = body}, "bytes=450-599",
         HttpError::badResponse, 200, body.substr(400, 50)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = "/file-" + std::to_string(&c - cases);
        server->setResponse("GET", target, c.answer);
        HttpRequest request = get(target);
        request.bodyFile = directory / (target.substr(1) + ".part");
        request.rangeStart = c.rangeStart;
        request.rangeEnd = c.rangeEnd;
        writeFile(request.bodyFile, c.before);

        const HttpResult result = run(request);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().error, *c.error);
            EXPECT_EQ(result.error().status, c.status);
        } else {
            ASSERT_TRUE(result) << describe(result.error());
            EXPECT_EQ(result->status, c.status);
            EXPECT_EQ(result->fileSize, c.after.size());
        }
        EXPECT_TRUE(readFile(request.bodyFile) == c.after);
        EXPECT_EQ(server->requests().back().header("Range"), c.range);
    }
}

TEST_F(HttpClientTest, TellsIdleTimeoutFromTotalTimeout) {
    struct Case {
        const char* name;
        FakeResponse answer;
        std::chrono::milliseconds idle, total;
        HttpError error;
    };
    const Case cases[] = {
        {"stall after headers", {.body = pattern(1000), .stallAfter = 0}, 300ms, 60s,
         HttpError::idleTimeout},
        {"stall mid-body", {.body = pattern(1000), .stallAfter = 500}, 300ms, 60s, HttpError::idleTimeout},
        {"no headers", {.body = "late", .delayBeforeHeaders = 60s}, 300ms, 60s, HttpError::idleTimeout},
        // steady bytes keep the idle rule quiet; only the total ends it
        {"dribble", {.body = pattern(1000), .dribbleBytes = 10, .dribbleInterval = 20ms}, 2s, 400ms,
         HttpError::timeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = "/slow-" + std::to_string(&c - cases);
        server->setResponse("GET", target, c.answer);
        HttpRequest request = get(target);
        request.idleTimeout = c.idle;
        request.timeout = c.total;
        const HttpResult result = run(request);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().error, c.error);
    }
}

TEST_F(HttpClientTest, CapsTheBodySize) {
    struct Case {
        const char* name;
        FakeResponse answer;
        bool toFile;
        bool fits;
    };
    const Case cases[] = {
        {"declared too large", {.body = pattern(1000)}, false, false},
        {"streams too much", {.body = pattern(1000), .sendContentLength = false}, false, false},
        {"declared too large into a file", {.body = pattern(1000)}, true, false},
        {"streams too much into a file", {.body = pattern(1000), .sendContentLength = false}, true, false},
        {"exactly the cap", {.body = pattern(100), .sendContentLength = false}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = "/big-" + std::to_string(&c - cases);
        server->setResponse("GET", target, c.answer);
        HttpRequest request = get(target);
        request.maxBodyBytes = 100;
        if (c.toFile) {
            request.bodyFile = directory / (target.substr(1) + ".part");
        }
        const HttpResult result = run(request);
        if (c.fits) {
            ASSERT_TRUE(result) << describe(result.error());
            EXPECT_EQ(result->body.size(), 100u);
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().error, HttpError::tooLarge);
        if (c.toFile) {
            EXPECT_LE(std::filesystem::file_size(request.bodyFile), 100u);
        }
    }
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyWhenAsked) {
    server->setResponse("GET", "/start", FakeResponse::redirect(302, "/final?x=1"));
    server->setResponse("GET", "/final", FakeResponse{.body = "done"});
    server->setResponse("GET", "/loop", FakeResponse::redirect(307, "/loop"));

    HttpRequest request = get("/start");
    const HttpResult stays = run(request);
    ASSERT_TRUE(stays);
    EXPECT_EQ(stays->status, 302);
    EXPECT_EQ(stays->headers.value("location"), "/final?x=1");
    EXPECT_EQ(server->requests().size(), 1u);

    request.followRedirects = true;
    const HttpResult follows = run(request);
    ASSERT_TRUE(follows) << describe(follows.error());
    EXPECT_EQ(follows->status, 200);
    EXPECT_EQ(toString(follows->body), "done");
    EXPECT_EQ(follows->effectiveUrl, server->url("/final?x=1"));
    EXPECT_FALSE(follows->headers.contains("Location"));  // headers of the final reply only
    EXPECT_EQ(server->requests().size(), 3u);

    HttpRequest loop = get("/loop");
    loop.followRedirects = true;
    loop.maxRedirects = 3;
    const HttpResult loops = run(loop);
    ASSERT_FALSE(loops);
    EXPECT_EQ(loops.error().error, HttpError::badResponse);
    EXPECT_EQ(server->requests().size(), 3u + 4u);
}

TEST_F(HttpClientTest, ReportsAClosedPortAsOffline) {
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/a";
    const HttpResult result = run(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error, HttpError::offline);
    EXPECT_EQ(result.error().status, 0);
}

TEST_F(HttpClientTest, CancelEndsATransferOnceAsCancelled) {
    server->setResponse("GET", "/stall", FakeResponse{.body = pattern(1000), .stallAfter = 100});
    HttpRequest request = get("/stall");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    request.onProgress = [&](std::uint64_t received, std::uint64_t expected) {
        EXPECT_TRUE(executor.isCurrent());
        progress.emplace_back(received, expected);
    };
    int completions = 0;
    std::optional<HttpResult> result;
    client.send(request, executor, [&](HttpResult r) {
        ++completions;
        result.emplace(std::move(r));
    });
    // Mid-transfer: part of the body is in.
    ASSERT_TRUE(executor.runUntil([&] { return !progress.empty() && progress.back().first == 100; }));
    EXPECT_EQ(progress.back().second, 1000u);

    request.cancelToken.cancel();
    request.cancelToken.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return completions > 0; }));
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().error, HttpError::cancelled);

    // Nothing else arrives, not even after another transfer ran through the same worker.
    server->setResponse("GET", "/after", FakeResponse{.body = "x"});
    EXPECT_TRUE(run(get("/after")));
    EXPECT_EQ(completions, 1);
}

TEST_F(HttpClientTest, CancelBeforeStartNeverReachesTheServer) {
    HttpRequest request = get("/a");
    request.cancelToken.cancel();
    const HttpResult result = run(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error, HttpError::cancelled);
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(HttpClientTest, DestructorAbortsRunningTransfersWithoutDelivering) {
    server->setResponse("GET", "/stall", FakeResponse{.body = pattern(1000), .stallAfter = 100});
    auto sentinel = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = sentinel;
    {
        HttpClient doomed;
        doomed.send(get("/stall"), executor, [sentinel = std::move(sentinel)](HttpResult) {
            ADD_FAILURE() << "delivered after the client was gone";
        });
        ASSERT_TRUE(server->waitForRequests(1, 10s));
    }
    // The worker is joined: whatever it would post is posted by now.
    EXPECT_EQ(executor.pending(), 0u);
    EXPECT_TRUE(watch.expired());  // onDone was dropped, not kept somewhere
}

TEST_F(HttpClientTest, ErrorTextsNeverCarryQueryOrHeaders) {
    server->setResponse("GET", "/path/x", FakeResponse{.status = 403, .body = pattern(1000)});
    const std::string query = "/path/x?token=SECRET1&code=SECRET2";
    struct Case {
        const char* name;
        std::string url;
        bool requireSuccess;
        std::uint64_t cap;
        HttpError error;
    };
    const std::string port = std::to_string(server->port());
    const std::string closed = std::to_string(closedPort());
    const Case cases[] = {
        {"offline", "http://127.0.0.1:" + closed + query, false, 1 << 20, HttpError::offline},
        {"status", "http://127.0.0.1:" + port + query, true, 1 << 20, HttpError::httpStatus},
        {"too large", "http://127.0.0.1:" + port + query, false, 10, HttpError::tooLarge},
        {"user info", "http://user:SECRET3@127.0.0.1:" + closed + query + "#SECRET4", false, 1 << 20,
         HttpError::offline},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.url = c.url;
        request.headers.add("Authorization", "Bearer SECRET5");
        request.requireSuccess = c.requireSuccess;
        request.maxBodyBytes = c.cap;
        const HttpResult result = run(request);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().error, c.error);
        const std::string text = describe(result.error());
        EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
        EXPECT_NE(text.find("127.0.0.1:"), std::string::npos) << text;
        EXPECT_TRUE(result.error().target.ends_with("/path/x")) << result.error().target;
    }
}

TEST(HttpLoggableTarget, KeepsSchemeHostPortAndPathOnly) {
    struct Case {
        const char* url;
        const char* target;
    };
    const Case cases[] = {
        {"https://user:pw@example.org:8443/a/b?c=d#e", "https://example.org:8443/a/b"},
        {"https://example.org", "https://example.org/"},
        {"http://[::1]:8080/x?y=1", "http://[::1]:8080/x"},
        {"HTTPS://Example.org/Case", "https://Example.org/Case"},
        {"no url?token=x", "(ungültige Adresse)"},
        {"", "(ungültige Adresse)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loggableTarget(c.url), c.target) << c.url;
    }
}

class HttpClientTlsTest : public HttpClientTest {
protected:
    void SetUp() override {
        HttpClientTest::SetUp();
        auto made = TestCertificateAuthority::create();
        ASSERT_TRUE(made) << fakehttp::describe(made.error());
        authority.emplace(std::move(made).value());
        auto started = FakeHttpServer::start(authority->serverTls());
        ASSERT_TRUE(started) << fakehttp::describe(started.error());
        tlsServer = std::move(started).value();
        tlsServer->setResponse("GET", "/secure", FakeResponse{.body = "safe"});
    }

    std::optional<TestCertificateAuthority> authority;
    std::unique_ptr<FakeHttpServer> tlsServer;
};

TEST_F(HttpClientTlsTest, TrustsOnlyTheGivenAuthority) {
    struct Case {
        const char* name;
        const char* host;
        bool withCa;
        bool succeeds;
    };
    const Case cases[] = {
        {"ip with ca", "127.0.0.1", true, true},
        {"dns name with ca", "localhost", true, true},
        {"system trust only", "127.0.0.1", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.url = "https://" + std::string(c.host) + ":" + std::to_string(tlsServer->port()) +
                      "/secure?token=SECRET";
        if (c.withCa) {
            request.caFile = authority->caFile();
        }
        const HttpResult result = run(request);
        if (c.succeeds) {
            ASSERT_TRUE(result) << describe(result.error());
            EXPECT_EQ(toString(result->body), "safe");
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().error, HttpError::tls);
            EXPECT_EQ(describe(result.error()).find("SECRET"), std::string::npos);
        }
    }
    EXPECT_EQ(tlsServer->requests().size(), 2u);  // the untrusted one never got to send
}

TEST_F(HttpClientTlsTest, RedirectsKeepToTheAllowedSchemes) {
    server->setResponse("GET", "/plain", FakeResponse{.body = "plain"});
    tlsServer->setResponse("GET", "/down", FakeResponse::redirect(302, server->url("/plain")));
    for (const auto& [protocols, follows] :
         std::vector<std::pair<std::string, bool>>{{"http,https", true}, {"https", false}}) {
        SCOPED_TRACE(protocols);
        HttpRequest request;
        request.url = "https://127.0.0.1:" + std::to_string(tlsServer->port()) + "/down";
        request.caFile = authority->caFile();
        request.followRedirects = true;
        request.redirectProtocols = protocols;
        const HttpResult result = run(request);
        EXPECT_EQ(bool(result), follows);
        if (result) EXPECT_EQ(toString(result->body), "plain");
    }
    EXPECT_EQ(server->requests().size(), 1u);  // the downgrade was never followed
}

TEST_F(HttpClientTest, AwaitableResumesTheCoroutineOnTheExecutor) {
    server->setResponse("POST", "/image", FakeResponse{.status = 201, .body = "made"});
    std::optional<HttpResult> result;
    bool resumedOnExecutor = false;
    auto upload = [&]() -> QCoro::Task<> {
        HttpRequest request = get("/image");
        request.method = HttpMethod::post;
        request.body = toBytes("pixels");
        HttpResult answer = co_await HttpAwaitable(client, std::move(request), executor);
        resumedOnExecutor = executor.isCurrent();
        result.emplace(std::move(answer));
    };
    auto task = upload();
    ASSERT_TRUE(executor.runUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(resumedOnExecutor);
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->status, 201);
    EXPECT_EQ(toString((*result)->body), "made");
}

TEST_F(HttpClientTest, WritesARangeInPlaceOnlyWhenItsContentRangeFits) {
    const std::string body = pattern(1000);
    struct Case {
        const char* name;
        FakeResponse answer;
        std::optional<HttpError> error;
        std::uint64_t written;
    };
    const auto partial = [&](std::string range, std::string content) {
        return FakeResponse{.status = 206, .headers = {{"Content-Range", std::move(range)}},
                            .body = std::move(content)};
    };
    const Case cases[] = {
        {"the asked range", {.body = body, .ranges = true}, {}, 200},
        {"total unknown", partial("bytes 400-599/*", body.substr(400, 200)), {}, 200},
        // more than the range: exactly the range is written
        {"ten bytes more", partial("bytes 400-599/1000", body.substr(400, 210)), {}, 200},
        {"wrong end", partial("bytes 400-699/1000", body.substr(400, 300)), HttpError::badResponse, 0},
        {"wrong start", partial("bytes 0-199/1000", body.substr(0, 200)), HttpError::badResponse, 0},
        {"total too small", partial("bytes 400-599/599", body.substr(400, 200)), HttpError::badResponse, 0},
        {"multipart", {.status = 206, .headers = {{"Content-Type", "multipart/byteranges; boundary=x"}},
                       .body = "--x"}, HttpError::badResponse, 0},
        {"whole file", {.body = body}, HttpError::badResponse, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = "/teil-" + std::to_string(&c - cases);
        server->setResponse("GET", target, c.answer);
        HttpRequest request = get(target);
        request.bodyFile = directory / (target.substr(1) + ".bin");
        writeFile(request.bodyFile, std::string(1000, '\0'));
        request.rangeStart = 400;
        request.rangeEnd = 599;
        request.bodyFileOffset = 400;
        request.bodyFileEnd = 600;
        request.maxBodyBytes = 200;
        const HttpResult result = run(request);
        const std::string file = readFile(request.bodyFile);
        ASSERT_EQ(file.size(), 1000u);  // never truncated, never extended
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().error, *c.error);
            EXPECT_EQ(file, std::string(1000, '\0'));
        } else {
            ASSERT_TRUE(result) << describe(result.error());
            EXPECT_EQ(result->status, 206);
            EXPECT_EQ(result->fileWritten, c.written);
            EXPECT_EQ(file, std::string(400, '\0') + body.substr(400, 200) + std::string(400, '\0'));
        }
        EXPECT_EQ(server->requests().back().header("Range"), "bytes=400-599");
    }
}

TEST_F(HttpClientTest, AnInPlaceTargetMustExistAndIsNeverCreated) {
    HttpRequest request = get("/x");
    request.bodyFile = directory / "fehlt.bin";
    request.bodyFileOffset = 0;
    const HttpResult result = run(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error, HttpError::io);
    EXPECT_EQ(result.error().systemError, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(request.bodyFile));
    EXPECT_TRUE(server->requests().empty());
    // a link is not followed either
    std::filesystem::create_symlink(directory / "ziel", directory / "verweis");
    writeFile(directory / "ziel", "");
    request.bodyFile = directory / "verweis";
    const HttpResult link = run(request);
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().systemError, ELOOP);
}

TEST_F(HttpClientTest, AnUnaskedPartialAnswerIsRefused) {
    server->setResponse("GET", "/p", {.status = 206, .headers = {{"Content-Range", "bytes 0-3/10"}},
                                      .body = "abcd"});
    const HttpResult result = run(get("/p"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error, HttpError::badResponse);
    EXPECT_EQ(result.error().status, 206);
}

TEST_F(HttpClientTest, AFileEndStopsTheBodyThereAsComplete) {
    const std::string body = pattern(100000);
    server->setResponse("GET", "/gross", {.body = body});
    HttpRequest request = get("/gross");
    request.bodyFile = directory / "ende.bin";
    request.bodyFileEnd = 600;
    request.maxBodyBytes = 600;
    const HttpResult result = run(request);
    ASSERT_TRUE(result) << describe(result.error());
    EXPECT_EQ(result->fileWritten, 600u);
    EXPECT_EQ(readFile(request.bodyFile), body.substr(0, 600));
    // a 200 that restarts an appended file is bounded the same way
    writeFile(request.bodyFile, "alt");
    const HttpResult restarted = run(request);
    ASSERT_TRUE(restarted) << describe(restarted.error());
    EXPECT_EQ(restarted->status, 200);
    EXPECT_EQ(readFile(request.bodyFile), body.substr(0, 600));
}

TEST_F(HttpClientTest, AnErrorBodyBesideAFileIsKeptToItsFirst64KiB) {
    server->setResponse("GET", "/fehler", {.status = 404, .body = pattern(200000)});
    HttpRequest request = get("/fehler");
    request.bodyFile = directory / "f.bin";
    writeFile(request.bodyFile, "da");
    request.maxBodyBytes = 10;
    const HttpResult result = run(request);
    ASSERT_TRUE(result) << describe(result.error());
    EXPECT_EQ(result->status, 404);
    EXPECT_EQ(result->body.size(), 64u * 1024);
    EXPECT_EQ(readFile(request.bodyFile), "da");
}

TEST_F(HttpClientTest, PerformWaitsOnTheCallingThreadWithItsProgressThere) {
    // A server of our own that holds the body's second half back until the first progress has
    // come, so the transfer cannot end in one piece however late the client reads.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string body = pattern(300000);
    std::mutex sperre;
    std::condition_variable gemeldet;
    bool ersterStand = false;
    std::thread dienst([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::read(fd, buffer, sizeof(buffer));
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const auto send = [fd](std::string_view bytes) {
            while (!bytes.empty()) {
                const ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (put <= 0) return;
                bytes.remove_prefix(static_cast<std::size_t>(put));
            }
        };
        send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\nConnection: close\r\n\r\n");
        send(std::string_view(body).substr(0, body.size() / 2));
        {
            // The limit only keeps a client without progress from hanging ctest.
            std::unique_lock held(sperre);
            gemeldet.wait_for(held, 60s, [&] { return ersterStand; });
        }
        send(std::string_view(body).substr(body.size() / 2));
        ::shutdown(fd, SHUT_WR);
        while (::read(fd, buffer, sizeof(buffer)) > 0) {
        }
        ::close(fd);
    });

    HttpClient eigener(HttpClient::Params{.maxHostConnections = 8});
    std::optional<HttpResult> result;
    std::vector<std::uint64_t> stand;
    bool aufDemFaden = true;
    std::thread faden([&] {
        HttpRequest request;
        request.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/warte";
        const auto id = std::this_thread::get_id();
        request.onProgress = [&, id](std::uint64_t received, std::uint64_t) {
            aufDemFaden = aufDemFaden && std::this_thread::get_id() == id;
            stand.push_back(received);
            {
                const std::lock_guard held(sperre);
                ersterStand = true;
            }
            gemeldet.notify_all();
        };
        result = eigener.perform(std::move(request));
    });
    faden.join();
    ::shutdown(listener, SHUT_RDWR);  // ends an accept that no client reached
    dienst.join();
    ::close(listener);
    ASSERT_TRUE(result && *result);
    const Bytes& received = (*result)->body;
    EXPECT_EQ(received.size(), body.size());
    EXPECT_TRUE(std::string(received.begin(), received.end()) == body);
    EXPECT_TRUE(aufDemFaden);
    ASSERT_FALSE(stand.empty());
    EXPECT_LE(stand.back(), 300000u);
}

}  // namespace
}  // namespace tessora::base
