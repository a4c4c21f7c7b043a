#include "fake-http/FakeHttpServer.h"

#include "base/UniqueFd.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessora::fakehttp {

namespace {

// A request head larger than this is a client gone wrong, not a test.
constexpr std::size_t maxHeadBytes = 1 << 20;
// How long a finished response waits for the client to close first, so our close sends no reset.
constexpr std::chrono::milliseconds lingerLimit{1000};

// Compares without regard to case. The unsigned char parameters matter: std::tolower is undefined
// for negative values, which bytes above 127 can become as plain char.
bool sameName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// Takes the whole text or nothing: signs, blanks, trailing letters and values over 64 bits give
// nullopt. In base 16, 1a gives 26, while 0x1a fails at the x.
std::optional<std::uint64_t> parseNumber(std::string_view text, int base = 10) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Both ends are included, so the length is last - first + 1. The pair 1, 0 marks a range that
// can't be satisfied; a usable range has first no greater than last.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// One "bytes=a-b", "bytes=a-" or "bytes=-n" range against a resource of `size` bytes.
// nullopt: not a range we understand (served whole); first > last: not satisfiable.
std::optional<ByteRange> parseRange(std::string_view value, std::uint64_t size) {
    constexpr std::string_view unit = "bytes=";
    if (!value.starts_with(unit) || value.find(',') != std::string_view::npos) {
        return std::nullopt;
    }
    value.remove_prefix(unit.size());
    const auto dash = value.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view from = trim(value.substr(0, dash));
    const std::string_view to = trim(value.substr(dash + 1));
    if (from.empty()) {
        const auto suffix = parseNumber(to);
        if (!suffix) {
            return std::nullopt;
        }
        if (*suffix == 0 || size == 0) {
            return ByteRange{1, 0};
        }
        // The last n bytes, clamped to the whole: with size 100, bytes=-30 gives 70 to 99 and
        // bytes=-500 gives 0 to 99.
        return ByteRange{size - std::min(*suffix, size), size - 1};
    }
    const auto first = parseNumber(from);
    // For an empty resource size - 1 wraps to the largest value, but the test of first against
    // size below then rejects the range.
    const auto last = to.empty() ? std::optional<std::uint64_t>(size - 1) : parseNumber(to);
    if (!first || !last) {
        return std::nullopt;
    }
    if (*first >= size || *last < *first) {
        return ByteRange{1, 0};
    }
    // An end past the resource is cut: with size 100, bytes=90-200 gives 90 to 99, while
    // bytes=100- was turned away above.
    return ByteRange{*first, std::min(*last, size - 1)};
}

struct SslDeleter {
    void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};

}  // namespace

std::string describe(FakeHttpError error) {
    switch (error) {
    case FakeHttpError::socketFailed:
        return "Der Testserver bekommt keinen Port auf 127.0.0.1.";
    case FakeHttpError::tlsFailed:
        return "Der Testserver kann Zertifikat oder Schlüssel nicht laden.";
    case FakeHttpError::certificateFailed:
        return "Die Test-Zertifizierungsstelle konnte nicht angelegt werden.";
    }
    return "Unbekannter Fehler des Testservers.";
}

// The first match in list order wins when a name is repeated. A header that came with an empty
// value gives an empty string, a missing one nullopt.
std::optional<std::string> FakeRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

FakeResponse FakeResponse::redirect(int status, std::string location) {
    FakeResponse response;
    response.status = status;
    response.headers.emplace_back("Location", std::move(location));
    return response;
}

void FakeHttpServer::TlsContextDeleter::operator()(ssl_ctx_st* context) const noexcept {
    SSL_CTX_free(context);
}

// One connection's thread. `fd` is guarded by the server's sperre: the destructor shuts it
// down to wake a blocked read or write, the thread sets it to -1 before closing it.
struct FakeHttpServer::Session {
    std::thread thread;
    int fd = -1;
    // Set as the thread's last act, after closeSession. The accept thread joins sessions with this
    // flag while holding sperre, so the thread must not need that lock once it is true.
    std::atomic<bool> done = false;
};

// The accepted socket, plain or TLS, with reads that also end when the server stops.
class FakeHttpServer::Channel {
public:
    // Takes ownership of ssl and frees it; the two descriptors are borrowed and must stay open as
    // long as the channel lives.
    Channel(int fd, int stopFd, SSL* ssl) : m_fd(fd), m_stopFd(stopFd), m_ssl(ssl) {}

    bool isTls() const { return m_ssl != nullptr; }
    SSL* ssl() const { return m_ssl.get(); }
    int fd() const { return m_fd; }

    // Some bytes; 0 at the peer's close, -1 on error or stop.
    ssize_t read(char* buffer, std::size_t size, int waitMs = -1) {
        // TLS may hold bytes already decrypted that the socket no longer shows as readable.
        // Polling could then wait forever, so such bytes are read straight away.
        if (!(m_ssl && SSL_pending(m_ssl.get()) > 0)) {
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
            const int ready = ::poll(fds, 2, waitMs);
            if (ready <= 0 || (fds[1].revents & POLLIN) != 0) {
                return -1;
            }
        }
        if (m_ssl) {
            const int got = SSL_read(m_ssl.get(), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
            if (got <= 0) {
                ERR_clear_error();
                return SSL_get_error(m_ssl.get(), got) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
            }
            return got;
        }
        ssize_t got;
        do {
            got = ::recv(m_fd, buffer, size, 0);
        } while (got < 0 && errno == EINTR);
        return got;
    }

    // True only when every byte was handed over. It doesn't watch the stop descriptor: a blocked
    // write ends when the destructor shuts the socket down.
    bool write(std::string_view data) {
        while (!data.empty()) {
            ssize_t sent;
            if (m_ssl) {
                sent = SSL_write(m_ssl.get(), data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
                if (sent <= 0) {
                    ERR_clear_error();
                    return false;
                }
            } else {
                sent = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
                if (sent < 0 && errno == EINTR) {
                    continue;
                }
                if (sent <= 0) {
                    return false;
                }
            }
            data.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

private:
    int m_fd;
    int m_stopFd;
    std::unique_ptr<SSL, SslDeleter> m_ssl;
};

// Every early return drops the half-built server, whose destructor closes whatever was opened. The
// accept thread starts last, because the threads read the descriptors and the TLS context without
// a lock.
base::Expected<std::unique_ptr<FakeHttpServer>, FakeHttpError> FakeHttpServer::start(
    std::optional<FakeTls> tls, std::uint16_t port) {
    std::unique_ptr<FakeHttpServer> server(new FakeHttpServer());
    if (tls) {
        server->m_tlsContext.reset(SSL_CTX_new(TLS_server_method()));
        SSL_CTX* context = server->m_tlsContext.get();
        if (context == nullptr ||
            SSL_CTX_use_certificate_chain_file(context, tls->certificateFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context, tls->keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(context) != 1) {
            ERR_clear_error();
            return base::unexpected(FakeHttpError::tlsFailed);
        }
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    }

    server->m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    server->m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server->m_stopFd < 0 || server->m_listenFd < 0) {
        return base::unexpected(FakeHttpError::socketFailed);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof(address);
    // A fixed port given on the command line should be reusable right after a restart.
    const int reuse = 1;
    ::setsockopt(server->m_listenFd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    if (::bind(server->m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(server->m_listenFd, 64) != 0 ||
        ::getsockname(server->m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return base::unexpected(FakeHttpError::socketFailed);
    }
    server->m_port = ntohs(address.sin_port);
    server->m_acceptThread = std::thread([raw = server.get()] { raw->acceptLoop(); });
    return server;
}

// The order matters: signal the stop, join the accept thread so no session is added, shut the
// sockets down to wake blocked sessions, join them, and close the descriptors last, since the
// threads poll them until they end.
FakeHttpServer::~FakeHttpServer() {
    if (m_stopFd >= 0) {
        ::eventfd_write(m_stopFd, 1);
    }
    if (m_acceptThread.joinable()) {
        m_acceptThread.join();
    }
    {
        // The lock is let go before the joins below, because closeSession takes it in each session
        // thread and would otherwise deadlock with them.
        const std::lock_guard lock(sperre);
        for (const auto& session : m_sessions) {
            if (session->fd >= 0) {
                ::shutdown(session->fd, SHUT_RDWR);
            }
        }
    }
    // No new sessions once the accept thread is gone, so the list is stable without the lock.
    for (const auto& session : m_sessions) {
        if (session->thread.joinable()) {
            session->thread.join();
        }
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
    }
    if (m_stopFd >= 0) {
        ::close(m_stopFd);
    }
}

std::string FakeHttpServer::url(std::string_view target) const {
    return std::string(m_tlsContext ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) +
           std::string(target);
}

void FakeHttpServer::setResponse(std::string method, std::string path, FakeResponse response) {
    const std::lock_guard lock(sperre);
    m_routes[{std::move(method), std::move(path)}] = std::move(response);
}

// Queued answers are used up one per request, oldest first, and come before the handler and the
// standing route.
void FakeHttpServer::queueResponse(std::string method, std::string path, FakeResponse response) {
    const std::lock_guard lock(sperre);
    m_queues[{std::move(method), std::move(path)}].push_back(std::move(response));
}

void FakeHttpServer::setRequestObserver(std::function<void(const FakeRequest&)> observer) {
    const std::lock_guard lock(sperre);
    m_observer = std::move(observer);
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
    const std::lock_guard lock(sperre);
    return m_log;
}

// Counts requests since the start, not since the call: after 3 requests, a count of 3 returns at
// once. False when the limit passes first. A request counts once its body was read, before its
// answer is chosen.
bool FakeHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(sperre);
    return m_requestArrived.wait_for(lock, limit, [&] { return m_log.size() >= count; });
}

// Waits on the stop descriptor instead of sleeping, so shutdown cuts a long delay short. True
// means the caller should give up; false means the full time passed.
bool FakeHttpServer::pause(std::chrono::milliseconds duration) const {
    pollfd stop{m_stopFd, POLLIN, 0};
    return ::poll(&stop, 1, static_cast<int>(duration.count())) != 0;
}

void FakeHttpServer::acceptLoop() {
    pthread_setname_np(pthread_self(), "fake-http");
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const std::lock_guard lock(sperre);
        // Finished sessions are joined here, so a long-running server does not pile them up.
        m_sessions.remove_if([](const std::unique_ptr<Session>& session) {
            if (!session->done) {
                return false;
            }
            session->thread.join();
            return true;
        });
        // Each Session sits behind a unique_ptr in the list, so the reference its thread holds
        // stays good while other entries come and go.
        auto& session = *m_sessions.emplace_back(std::make_unique<Session>());
        session.fd = fd;
        session.thread = std::thread([this, &session, fd] {
            serve(session, fd);
            session.done = true;
        });
    }
}

// Sets fd to -1 under the lock before closing. The other order would let the destructor shut down
// a descriptor number that the system had already given to something else.
void FakeHttpServer::closeSession(Session& session, int fd) {
    {
        const std::lock_guard lock(sperre);
        session.fd = -1;
    }
    ::close(fd);
}

namespace {

// Reads one request head and body. False when the client went away or spoke no HTTP.
bool readRequest(auto& channel, FakeRequest& request, auto&& sendContinue) {
    std::string buffer;
    char chunk[16384];
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > maxHeadBytes) {
            return false;
        }
        const ssize_t got = channel.read(chunk, sizeof(chunk));
        if (got <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
    request.arrival = std::chrono::steady_clock::now();
    std::string_view head(buffer.data(), headEnd);
    std::size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    const auto lastSpace = requestLine.rfind(' ');
    // Two spaces are needed: in GET /a HTTP/1.1 they sit at 3 and 6, so the target is the 2
    // characters from position 4.
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace) {
        return false;
    }
    request.method = std::string(requestLine.substr(0, firstSpace));
    request.target = std::string(requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1));
    while (lineEnd != std::string_view::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string_view line = head.substr(start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            request.headers.emplace_back(std::string(line.substr(0, colon)),
                                         std::string(trim(line.substr(colon + 1))));
        }
    }
    // Bytes read past the head already belong to the body. fill reads on until rest holds at least
    // the number asked for, and may take in more.
    std::string rest = buffer.substr(headEnd + 4);
    auto fill = [&](std::size_t needed) {
        while (rest.size() < needed) {
            const ssize_t got = channel.read(chunk, sizeof(chunk));
            if (got <= 0) {
                return false;
            }
            rest.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    };

    const auto expect = request.header("Expect");
    // A client that sent this header may hold its body back until told to go on, so the interim
    // answer must go out before more is read.
    if (expect && sameName(*expect, "100-continue") && !sendContinue()) {
        return false;
    }
    const auto encoding = request.header("Transfer-Encoding");
    // Chunked wins over Content-Length, since this branch leaves the function on every path.
    if (encoding && sameName(trim(*encoding), "chunked")) {
        request.chunked = true;
        for (;;) {
            std::size_t sizeEnd;
            while ((sizeEnd = rest.find("\r\n")) == std::string::npos) {
                if (!fill(rest.size() + 1)) {
                    return false;
                }
            }
            std::string_view sizeText(rest.data(), sizeEnd);
            sizeText = sizeText.substr(0, sizeText.find(';'));
            const auto size = parseNumber(trim(sizeText), 16);
            if (!size) {
                return false;
            }
            rest.erase(0, sizeEnd + 2);
            if (*size == 0) {
                // Trailers, if any, end with an empty line like the head did.
                while (rest.find("\r\n") != 0 && rest.find("\r\n\r\n") == std::string::npos) {
                    if (!fill(rest.size() + 1)) {
                        return false;
                    }
                }
                return true;
            }
            if (!fill(*size + 2)) {
                return false;
            }
            request.body.append(rest, 0, *size);
            rest.erase(0, *size + 2);
        }
    }
    const auto length = request.header("Content-Length");
    // With neither header the body stays empty. Reading until the close instead would wait for a
    // client that is itself waiting for the answer.
    if (length) {
        const auto size = parseNumber(trim(*length));
        if (!size || !fill(*size)) {
            return false;
        }
        request.body = rest.substr(0, *size);
    }
    return true;
}

}  // namespace

// Runs one connection from the TLS handshake to the close. The inner block ends the channel, and
// with it the SSL object, before closeSession closes the socket that object uses.
void FakeHttpServer::serve(Session& session, int fd) {
    // SSL_write on a socket the client closed would raise SIGPIPE for the whole test program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    SSL* ssl = nullptr;
    if (m_tlsContext) {
        ssl = SSL_new(m_tlsContext.get());
        if (ssl != nullptr) {
            SSL_set_fd(ssl, fd);
        }
    }
    {
        Channel channel(fd, m_stopFd, ssl);
        if (m_tlsContext && (ssl == nullptr || SSL_accept(ssl) != 1)) {
            // A client that does not trust us ends here; that is what TLS tests look for.
            ERR_clear_error();
        } else {
            FakeRequest request;
            if (readRequest(channel, request,
                            [&] { return channel.write("HTTP/1.1 100 Continue\r\n\r\n"); })) {
                std::function<void(const FakeRequest&)> observer;
                {
                    const std::lock_guard lock(sperre);
                    // Logged before the answer is chosen, so a client that has its answer can
                    // count on the request being in the log.
                    m_log.push_back(request);
                    observer = m_observer;
                }
                m_requestArrived.notify_all();
                if (observer) {
                    observer(request);
                }
                respond(channel, request, answerFor(request));
            }
        }
    }
    closeSession(session, fd);
}

void FakeHttpServer::serveFolder(std::filesystem::path folder, bool ranges) {
    const std::lock_guard lock(sperre);
    m_folder = std::move(folder);
    m_folderRanges = ranges;
}

// Takes effect with the next body, because respond reads the rate once before its sending loop. 0
// sends without pacing.
void FakeHttpServer::setRate(std::uint64_t bytesPerSecond) {
    const std::lock_guard lock(sperre);
    m_rate = bytesPerSecond;
}

std::uint64_t FakeHttpServer::pacing() const {
    const std::lock_guard lock(sperre);
    return m_rate;
}

void FakeHttpServer::setAnswerObserver(std::function<void(const FakeRequest&, int, std::size_t)> observer) {
    const std::lock_guard lock(sperre);
    m_answerObserver = std::move(observer);
}

void FakeHttpServer::reportAnswer(const FakeRequest& request, int status, std::size_t bodyBytes) const {
    std::function<void(const FakeRequest&, int, std::size_t)> observer;
    {
        const std::lock_guard lock(sperre);
        observer = m_answerObserver;
    }
    if (observer) observer(request, status, bodyBytes);
}

// The caller holds sperre. A regular file below the folder at the request's path; "..", empty
// and "." pieces never leave it, and links are not followed.
std::optional<FakeResponse> FakeHttpServer::folderAnswer(const FakeRequest& request) const {
    if (!m_folder || (request.method != "GET" && request.method != "HEAD")) return std::nullopt;
    const std::string path = request.path();
    if (!path.starts_with("/")) return std::nullopt;
    std::filesystem::path file = *m_folder;
    std::size_t from = 1;
    // Cuts the path at each slash. /a/b gives a and b; /a/ gives a and then an empty piece,
    // because from equals path.size() in the last round, so a trailing slash is refused, as is /
    // alone.
    while (from <= path.size()) {
        const std::size_t to = std::min(path.find('/', from), path.size());
        const std::string piece = path.substr(from, to - from);
        if (piece.empty() || piece == "." || piece == ".." || piece.find('%') != std::string::npos) return std::nullopt;
        file /= piece;
        from = to + 1;
    }
    std::error_code error;
    // The error_code form doesn't throw, so a missing file simply counts as not regular and the
    // request goes on to the 404.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) return std::nullopt;
    FakeResponse response;
    response.bodyFile = file;
    response.ranges = m_folderRanges;
    return response;
}

void FakeHttpServer::setHandler(Handler handler) {
    const std::lock_guard lock(sperre);
    m_handler = std::move(handler);
}

// Order of choice: a queued answer, the handler, the standing route, the folder, then 404. The
// handler may decline by returning nothing, and the search then goes on.
FakeResponse FakeHttpServer::answerFor(const FakeRequest& request) {
    std::unique_lock lock(sperre);
    const Route route{request.method, request.path()};
    if (auto queued = m_queues.find(route); queued != m_queues.end() && !queued->second.empty()) {
        FakeResponse response = std::move(queued->second.front());
        queued->second.pop_front();
        return response;
    }
    if (m_handler) {
        // Outside the lock, so a handler may script this server.
        const Handler handler = m_handler;
        lock.unlock();
        if (auto handled = handler(request)) return std::move(*handled);
        lock.lock();
    }
    if (auto standing = m_routes.find(route); standing != m_routes.end()) {
        return standing->second;
    }
    if (auto served = folderAnswer(request)) {
        return *served;
    }
    FakeResponse missing;
    missing.status = 404;
    missing.body = "not found";
    return missing;
}

// Sends one answer in this order: delay, raw bytes or head, body pieces, then a stall, a reset or
// an orderly close. Raw answers skip ranges, pacing, stalls and resets. Returning early is enough
// to end the connection, since serve closes it.
void FakeHttpServer::respond(Channel& channel, const FakeRequest& request,
                             const FakeResponse& response) {
    if (response.delayBeforeHeaders.count() > 0 && pause(response.delayBeforeHeaders)) {
        return;
    }
    if (response.raw) {
        // No status line: reported as status 0.
        const bool written = channel.write(*response.raw);
        reportAnswer(request, 0, written ? response.raw->size() : 0);
        if (written) finish(channel);
        return;
    }
    int status = response.status;
    FakeHeaders headers = response.headers;
    // The body is the scripted text, or a file on disk read piece by piece with pread.
    base::UniqueFd file;
    std::uint64_t total = response.body.size();
    if (!response.bodyFile.empty()) {
        file = base::UniqueFd(::open(response.bodyFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat info {};
        // A file that can't be opened turns the answer into a 404 with an empty body; otherwise
        // its size at this moment fixes the length announced below.
        if (!file || ::fstat(file.get(), &info) != 0) {
            status = 404;
            file = {};
            total = 0;
        } else {
            total = static_cast<std::uint64_t>(info.st_size);
        }
    }
    std::uint64_t start = 0;
    std::uint64_t length = total;
    if (response.ranges) {
        headers.emplace_back("Accept-Ranges", "bytes");
        const auto asked = request.header("Range");
        if (const auto range = asked ? parseRange(*asked, total) : std::nullopt) {
            if (range->first > range->last) {
                status = 416;
                headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
                length = 0;
            } else {
                // With total 100 and bytes=90-, start is 90, length is 10 and the header reads
                // bytes 90-99/100.
                status = 206;
                headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                          std::to_string(range->last) + "/" +
                                                          std::to_string(total));
                start = range->first;
                length = range->last - range->first + 1;
            }
        }
    }
    // Offsets count from start, so the sending loop needn't know about ranges. A file that got
    // shorter gives fewer bytes, and none at all ends the loop below.
    const auto piece = [&](std::uint64_t offset, std::size_t size) {
        if (!file) return std::string(std::string_view(response.body).substr(start + offset, size));
        std::string bytes(size, '\0');
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::pread(file.get(), bytes.data() + got, size - got,
                                      static_cast<off_t>(start + offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    };

    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers) {
        head += name + ": " + value + "\r\n";
    }
    if (response.sendContentLength) {
        head += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    std::size_t sent = 0;
    // Reported once the body has ended, however it ends.
    struct Report {
        // The members are references, so the report carries the status and byte count at the time
        // it is made.
        const FakeHttpServer& server;
        const FakeRequest& request;
        const int& status;
        const std::size_t& sent;
        bool done = false;
        void now() {
            if (!done) server.reportAnswer(request, status, sent);
            done = true;
        }
        ~Report() { now(); }
    } report{*this, request, status, sent};
    if (!channel.write(head)) {
        return;
    }
    // The head is already out, so a HEAD answer still announces the full Content-Length. Only the
    // body is dropped, and with length 0 no stall or reset applies.
    if (request.method == "HEAD") {
        length = 0;
    }

    // A body of 100 bytes with stallAfter 10 gives a limit of 10. With both a stall and a reset
    // set, the smaller one cuts the body, but the stall is tested first below.
    const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(
        {length, response.stallAfter.value_or(length), response.resetAfter.value_or(length)}));
    const std::uint64_t rate = pacing();
    // Paced and file bodies go out in pieces; a scripted body at full speed in one.
    std::size_t step = response.dribbleBytes > 0 ? response.dribbleBytes : limit;
    if (file || rate > 0) step = std::min<std::size_t>(step, 64 * 1024);
    const auto begun = std::chrono::steady_clock::now();
    while (sent < limit) {
        const std::string bytes = piece(sent, std::min(step, limit - sent));
        if (bytes.empty() || !channel.write(bytes)) {
            return;
        }
        sent += bytes.size();
        // No pause follows the last piece: with dribbleBytes 1 and a limit of 3 there are three
        // writes and two pauses.
        if (response.dribbleBytes > 0 && sent < limit && pause(response.dribbleInterval)) {
            return;
        }
        if (rate > 0) {
            // Due times count from the start of the body, so time lost in slow writes is made up
            // and errors don't add up. At 65536 bytes a second, a first piece of 65536 bytes is
            // due 1 second after begun.
            const auto due = begun + std::chrono::microseconds(sent * 1'000'000 / rate);
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
            if (wait.count() > 0 && pause(wait)) {
                return;
            }
        }
    }
    // Reported before the stall or the closing wait, so the observer needn't wait for the client
    // to go away.
    report.now();

    char scratch[4096];
    if (response.stallAfter && *response.stallAfter < length) {
        // Silent but open until the client gives up or the server stops.
        while (channel.read(scratch, sizeof(scratch)) > 0) {
        }
        return;
    }
    if (response.resetAfter && *response.resetAfter < length) {
        // Lingering with a time of 0 makes the later close drop the connection with a reset
        // instead of a normal end.
        const linger abort{1, 0};
        ::setsockopt(channel.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
        return;
    }
    finish(channel);
}

void FakeHttpServer::finish(Channel& channel) {
    if (channel.isTls()) {
        // Sends close_notify, so a TLS client can tell a complete answer from one cut off.
        SSL_shutdown(channel.ssl());
        ERR_clear_error();
    }
    // Let the client close first: closing with its bytes unread would reset the connection.
    ::shutdown(channel.fd(), SHUT_WR);
    char scratch[4096];
    const auto giveUp = std::chrono::steady_clock::now() + lingerLimit;
    // Reads and drops what the client still sends. Each read waits up to 1 second and the deadline
    // is checked between reads, so one that starts just before it can bring the total near 2
    // seconds.
    while (std::chrono::steady_clock::now() < giveUp &&
           channel.read(scratch, sizeof(scratch), static_cast<int>(lingerLimit.count())) > 0) {
    }
}

}  // namespace tessora::fakehttp
