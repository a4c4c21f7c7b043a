#pragma once
// A scriptable HTTP/1.1 server on 127.0.0.1 (plain or TLS) for tests of the real HTTP client:
// answers per method and path with a scripted FakeResponse and records every request as it came.
// Thread: own accept thread plus one per connection; every public call is safe from any thread.
// The destructor stops all of them, also stalled ones, and joins. Set-up fails as FakeHttpError.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/Expected.h"
#include "fake-http/FakeHttpError.h"

struct ssl_ctx_st;

namespace tessora::fakehttp {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

// One request exactly as it arrived.
struct FakeRequest {
    std::string method;
    std::string target;   // as on the request line, query included
    FakeHeaders headers;  // wire order and spelling
    std::string body;     // de-chunked when sent chunked
    bool chunked = false;
    std::chrono::steady_clock::time_point arrival;

    std::string path() const { return target.substr(0, target.find('?')); }
    // The first value of `name`, compared without case.
    std::optional<std::string> header(std::string_view name) const;
};

struct FakeResponse {
    int status = 200;
    FakeHeaders headers{};
    std::string body{};
    bool sendContentLength = true;  // false: the body ends when the connection closes
    std::chrono::milliseconds delayBeforeHeaders{0};
    std::size_t dribbleBytes = 0;  // body in pieces of this size, dribbleInterval apart
    std::chrono::milliseconds dribbleInterval{0};
    std::optional<std::size_t> stallAfter{};  // after this many body bytes: silence, kept open
    std::optional<std::size_t> resetAfter{};  // after this many body bytes: TCP reset
    // The body is a static resource: a Range request gets 206 and Content-Range, or 416.
    bool ranges = false;
    // Instead of `body`: this file, read from disk as it is sent (404 when it cannot be opened).
    std::filesystem::path bodyFile{};
    // Instead of an HTTP answer: these bytes as they stand, then the connection closes.
    std::optional<std::string> raw{};

    static FakeResponse redirect(int status, std::string location);
};

struct FakeTls {
    std::filesystem::path certificateFile;  // PEM chain, leaf first
    std::filesystem::path keyFile;
};

class FakeHttpServer {
public:
    // Port 0 lets the system choose; port() tells which.
    static base::Expected<std::unique_ptr<FakeHttpServer>, FakeHttpError> start(
        std::optional<FakeTls> tls = std::nullopt, std::uint16_t port = 0);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // "http(s)://127.0.0.1:<port>" + target.
    std::string url(std::string_view target) const;

    // The answer for method + path (query ignored) until replaced.
    void setResponse(std::string method, std::string path, FakeResponse response);
    // Answers once, before the standing answer; queued answers go in order. Unknown: 404.
    void queueResponse(std::string method, std::string path, FakeResponse response);

    // Answers, on the connection's thread, every request that no queued answer takes, before
    // the standing routes and the folder; nullopt leaves the request to those.
    using Handler = std::function<std::optional<FakeResponse>(const FakeRequest&)>;
    void setHandler(Handler handler);

    // Called on the connection's thread with every request as it arrived, before it is
    // answered, so a log written there is complete when the client has its answer.
    void setRequestObserver(std::function<void(const FakeRequest&)> observer);
    // Called on the connection's thread once an answer has ended (sent, cut or reset): its
    // status and the body bytes sent.
    void setAnswerObserver(std::function<void(const FakeRequest&, int status, std::size_t bodyBytes)> observer);

    // GET and HEAD of a path no route answers serve the regular file at that path below
    // `folder`, with ranges unless `ranges` is false (then every Range gets the whole file, 200).
    void serveFolder(std::filesystem::path folder, bool ranges = true);
    // Paces every body to this many bytes a second; 0: as fast as the connection takes them.
    void setRate(std::uint64_t bytesPerSecond);

    std::vector<FakeRequest> requests() const;
    // Waits until at least `count` requests arrived; false when `limit` passed first.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit) const;

private:
    struct Session;
    class Channel;
    using Route = std::pair<std::string, std::string>;

    FakeHttpServer() = default;
    void acceptLoop();
    void serve(Session& session, int fd);
    FakeResponse answerFor(const FakeRequest& request);
    std::optional<FakeResponse> folderAnswer(const FakeRequest& request) const;
    std::uint64_t pacing() const;
    void reportAnswer(const FakeRequest& request, int status, std::size_t bodyBytes) const;
    void respond(Channel& channel, const FakeRequest& request, const FakeResponse& response);
    bool pause(std::chrono::milliseconds duration) const;  // true when stopping
    void finish(Channel& channel);  // the orderly end of a complete answer
    void closeSession(Session& session, int fd);

    int m_listenFd = -1;
    int m_stopFd = -1;  // eventfd, readable once the server stops
    std::uint16_t m_port = 0;
    struct TlsContextDeleter {
        void operator()(ssl_ctx_st* context) const noexcept;
    };
    std::unique_ptr<ssl_ctx_st, TlsContextDeleter> m_tlsContext;  // null: plain HTTP
    std::thread m_acceptThread;

    mutable std::mutex sperre;
    mutable std::condition_variable m_requestArrived;
    std::map<Route, FakeResponse> m_routes;
    std::map<Route, std::deque<FakeResponse>> m_queues;
    std::vector<FakeRequest> m_log;
    std::function<void(const FakeRequest&)> m_observer;
    Handler m_handler;
    std::function<void(const FakeRequest&, int, std::size_t)> m_answerObserver;
    std::optional<std::filesystem::path> m_folder;
    bool m_folderRanges = true;
    std::uint64_t m_rate = 0;
    std::list<std::unique_ptr<Session>> m_sessions;
};

}  // namespace tessora::fakehttp
