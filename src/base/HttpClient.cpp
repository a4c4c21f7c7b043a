#include "base/HttpClient.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/UniqueFd.h"

namespace tessora::base {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often a waiting transfer's progress may be posted to its executor.
constexpr auto progressInterval = 100ms;
// Upper bound for one wait of the worker, so clocks are looked at without any socket event.
constexpr auto longestWait = 250ms;

struct EasyDeleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isSuccess(int status) { return status >= 200 && status < 300; }

std::optional<std::uint64_t> parseNumber(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// "bytes <first>-<last>/<total>", total "*" when unknown.
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total;
};

std::optional<ContentRange> parseContentRange(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    std::string_view text = *value;
    constexpr std::string_view unit = "bytes ";
    if (!text.starts_with(unit)) {
        return std::nullopt;
    }
    text.remove_prefix(unit.size());
    const auto dash = text.find('-');
    const auto slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        return std::nullopt;
    }
    const auto first = parseNumber(text.substr(0, dash));
    const auto last = parseNumber(text.substr(dash + 1, slash - dash - 1));
    const std::string_view totalText = text.substr(slash + 1);
    if (!first || !last || *last < *first) {
        return std::nullopt;
    }
    ContentRange range{*first, *last, std::nullopt};
    if (totalText != "*") {
        range.total = parseNumber(totalText);
        if (!range.total || *range.total <= *last) {
            return std::nullopt;
        }
    }
    return range;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// Header names are tokens; values must not end the line early (header injection).
bool isValidHeader(const HttpHeader& header) {
    if (header.name.empty()) {
        return false;
    }
    const bool nameOk = std::ranges::all_of(header.name, [](unsigned char c) {
        return c > 0x20 && c < 0x7f && c != ':' && c != '(' && c != ')' && c != ',' &&
               c != ';' && c != '"' && c != '/' && c != '\\';
    });
    const bool valueOk = std::ranges::none_of(
        header.value, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    return nameOk && valueOk;
}

bool isHttpUrl(const std::string& url) {
    const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    char* scheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
        return false;
    }
    const std::string_view name = scheme;
    const bool ok = name == "http" || name == "https";
    curl_free(scheme);
    return ok;
}

HttpError errorFor(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    // Curl's own clock runs only for the connect phase (idle and total are ours).
    case CURLE_OPERATION_TIMEDOUT:
        return HttpError::offline;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return HttpError::connectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return HttpError::tls;
    case CURLE_FILESIZE_EXCEEDED:
        return HttpError::tooLarge;
    // The request's own URL was checked before, so a foreign scheme came from a redirect.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_RANGE_ERROR:
        return HttpError::badResponse;
    case CURLE_URL_MALFORMAT:
        return HttpError::invalidRequest;
    default:
        return HttpError::other;
    }
}

using ProgressCallback = std::function<void(std::uint64_t, std::uint64_t)>;

}  // namespace

namespace detail {

// One transfer from send() to its completion: filled in by send(), then owned by the worker
// thread, where curl's callbacks run too.
struct HttpTransferState {
    std::uint64_t id = 0;
    HttpRequest request;
    Executor* executor = nullptr;
    std::function<void(HttpResult)> onDone;
    std::shared_ptr<const ProgressCallback> onProgress;
    CancelRegistration cancelRegistration;

    std::string target;
    Slist headerList;  // curl reads it until the easy handle is gone, which goes first
    EasyHandle easy;
    CURLM* attachedTo = nullptr;

    // Body file: it holds the resource from fileStart on and has fileSize bytes now.
    UniqueFd file;
    std::uint64_t fileStart = 0;
    std::uint64_t fileSize = 0;
    // Offset mode: the next byte goes to this file offset (pwrite), the size plays no part.
    bool offsetMode = false;
    std::uint64_t writeAt = 0;
    std::uint64_t fileWritten = 0;
    // The file reached bodyFileEnd, or a non-2xx body its memory cap: done, not failed.
    bool reachedEnd = false;
    int ioErrno = 0;
    std::uint64_t askedStart = 0;  // first byte asked for (0 without a range)
    bool askedRange = false;

    // The response being received; a new status line starts it over.
    int status = 0;
    HttpHeaders headers;
    bool sinkReady = false;
    bool intoFile = false;
    std::uint64_t sinkBase = 0;  // bytes in the sink before this body
    std::uint64_t bodyBytes = 0;
    Bytes body;
    std::optional<HttpError> abortReason;  // why a callback stopped the transfer

    // Clocks and counters for the total and idle limits.
    std::optional<Clock::time_point> deadline;
    bool connected = false;
    Clock::time_point windowStart;
    std::uint64_t windowMoved = 0;
    std::uint64_t headerBytes = 0;
    std::uint64_t uploaded = 0;

    Clock::time_point lastProgress;
    std::uint64_t lastProgressReceived = 0;
    bool progressPosted = false;

    ~HttpTransferState() {
        // Waits out a cancel callback running on another thread; it never needs the worker.
        cancelRegistration.reset();
        if (attachedTo != nullptr) {
            curl_multi_remove_handle(attachedTo, easy.get());
        }
        easy.reset();
    }

    std::uint64_t moved() const { return headerBytes + bodyBytes + uploaded; }

    HttpFailure failure(HttpError error) const {
        return {error, status, target, error == HttpError::io ? ioErrno : 0};
    }

    void post(HttpResult result) {
        if (onDone) {
            executor->post([onDone = std::move(onDone), result = std::move(result)]() mutable {
                onDone(std::move(result));
            });
        }
        onDone = nullptr;
    }
};

struct HttpClientCore {
    MultiHandle multi;  // made before the worker starts; curl_multi_wakeup is thread-safe

    std::atomic<std::uint64_t> nextId = 1;

    std::mutex sperre;
    bool stopping = false;
    std::vector<std::unique_ptr<HttpTransferState>> incoming;
    std::vector<std::uint64_t> cancels;
};

}  // namespace detail

namespace {

using detail::HttpClientCore;
using Transfer = detail::HttpTransferState;

// Decides, once the final response's headers are in, where its body goes, and checks that a
// partial reply starts where we asked. False when the transfer must stop (abortReason set).
bool prepareSink(Transfer& t) {
    if (t.sinkReady) {
        return true;
    }
    t.sinkReady = true;
    if (t.status == 206) {
        // Exactly the range asked for, or nothing is written: a wrong range would land at the
        // wrong place of the file. Multipart answers carry no Content-Range and fail here too.
        const auto range = parseContentRange(t.headers.value("Content-Range"));
        const auto& end = t.request.rangeEnd;
        const bool fits = t.askedRange && range && range->first == t.askedStart &&
                          (end ? range->last == *end : (!range->total || range->last + 1 == *range->total));
        if (!fits) {
            t.abortReason = HttpError::badResponse;
            return false;
        }
    }
    if (!t.file || !isSuccess(t.status)) {
        return true;
    }
    t.intoFile = true;
    if (t.status != 206 && t.askedRange) {
        // The server ignored our range and sends the whole resource. That restarts the file
        // only when the file is meant to hold the whole resource.
        if (t.fileStart != 0 || t.request.rangeEnd) {
            t.abortReason = HttpError::badResponse;
            return false;
        }
        if (::ftruncate(t.file.get(), 0) != 0) {
            t.ioErrno = errno;
            t.abortReason = HttpError::io;
            return false;
        }
        t.fileSize = 0;
    }
    t.sinkBase = t.fileSize;
    return true;
}

// Appends with write(), or with an offset writes there with pwrite().
bool writeAll(int fd, const char* data, std::size_t size, std::optional<std::uint64_t> offset = {}) {
    while (size > 0) {
        const ssize_t written = offset ? ::pwrite(fd, data, size, static_cast<off_t>(*offset))
                                       : ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        if (offset) {
            *offset += static_cast<std::uint64_t>(written);
        }
    }
    return true;
}

// A non-2xx body beside a body file is only read for its text.
constexpr std::size_t maxErrorBodyBytes = 64 * 1024;

bool takeBody(Transfer& t, const char* data, std::size_t size) {
    const HttpRequest& r = t.request;
    if (!t.sinkReady) {
        if (!prepareSink(t)) {
            return false;
        }
        const auto declared = t.headers.value("Content-Length");
        // With an end in the file the end bounds the body; a longer reply is cut there.
        const bool bounded = t.file && (!t.intoFile || r.bodyFileEnd);
        if (const auto length = declared ? parseNumber(trim(*declared)) : std::nullopt;
            !bounded && length && *length > r.maxBodyBytes) {
            t.abortReason = HttpError::tooLarge;
            return false;
        }
    }
    if (t.file && !t.intoFile) {
        const std::size_t room = maxErrorBodyBytes - std::min(maxErrorBodyBytes, t.body.size());
        t.body.insert(t.body.end(), data, data + std::min(size, room));
        t.bodyBytes += std::min(size, room);
        if (size > room) {
            t.reachedEnd = true;
            return false;
        }
        return true;
    }
    std::size_t take = size;
    bool atEnd = false;
    if (t.intoFile && r.bodyFileEnd) {
        const std::uint64_t position = t.offsetMode ? t.writeAt : t.fileStart + t.fileSize;
        const std::uint64_t room = *r.bodyFileEnd > position ? *r.bodyFileEnd - position : 0;
        if (room <= take) {
            take = static_cast<std::size_t>(room);
            atEnd = true;
        }
    }
    if (t.bodyBytes + take > r.maxBodyBytes) {
        t.abortReason = HttpError::tooLarge;
        return false;
    }
    if (t.intoFile) {
        const bool written = writeAll(t.file.get(), data, take,
                                      t.offsetMode ? std::optional(t.writeAt) : std::nullopt);
        if (!written) {
            t.ioErrno = errno;
            t.abortReason = HttpError::io;
            return false;
        }
        if (t.offsetMode) {
            t.writeAt += take;
        } else {
            t.fileSize += take;
        }
        t.fileWritten += take;
    } else {
        t.body.insert(t.body.end(), data, data + take);
    }
    t.bodyBytes += take;
    if (atEnd) {
        t.reachedEnd = true;
        return false;
    }
    return true;
}

void takeHeaderLine(Transfer& t, std::string_view line) {
    if (line.starts_with("HTTP/")) {
        // A new response: an interim 1xx or a redirect we follow came before.
        const auto space = line.find(' ');
        const auto code =
            space == std::string_view::npos ? std::nullopt : parseNumber(line.substr(space + 1, 3));
        t.status = code ? static_cast<int>(*code) : 0;
        t.headers.clear();
        return;
    }
    const std::string_view content = trim(line);
    if (content.empty()) {
        return;
    }
    if (line.front() == ' ' || line.front() == '\t') {
        return;  // obsolete line folding: nothing we read uses it
    }
    const auto colon = content.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    t.headers.add(std::string(trim(content.substr(0, colon))),
                  std::string(trim(content.substr(colon + 1))));
}

std::size_t onCurlBody(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& t = *static_cast<Transfer*>(user);
    try {
        return takeBody(t, data, size * count) ? size * count : 0;
    } catch (...) {
        t.abortReason = HttpError::other;
        return 0;
    }
}

std::size_t onCurlHeader(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& t = *static_cast<Transfer*>(user);
    try {
        t.headerBytes += size * count;
        takeHeaderLine(t, std::string_view(data, size * count));
        return size * count;
    } catch (...) {
        t.abortReason = HttpError::other;
        return 0;
    }
}

int onCurlProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) noexcept {
    static_cast<Transfer*>(user)->uploaded = static_cast<std::uint64_t>(std::max<curl_off_t>(0, uploaded));
    return 0;
}

const char* methodName(HttpMethod method) {
    switch (method) {
    case HttpMethod::get:
        return "GET";
    case HttpMethod::head:
        return "HEAD";
    case HttpMethod::post:
        return "POST";
    case HttpMethod::put:
        return "PUT";
    case HttpMethod::del:
        return "DELETE";
    }
    return "GET";
}

// Refused before anything is opened or sent.
bool isInvalidRequest(const HttpRequest& r) {
    return !isHttpUrl(r.url) || !std::ranges::all_of(r.headers.entries(), isValidHeader) ||
           r.headers.contains("Range") || (r.rangeEnd && r.rangeStart.value_or(0) > *r.rangeEnd) ||
           ((r.method == HttpMethod::get || r.method == HttpMethod::head) && !r.body.empty()) ||
           (r.method == HttpMethod::head && !r.bodyFile.empty()) || r.maxRedirects < 0 ||
           ((r.bodyFileOffset || r.bodyFileEnd) && r.bodyFile.empty());
}

// Opens the body file, whose present length moves the start of the range asked for.
std::optional<HttpError> openBodyFile(Transfer& t) {
    const HttpRequest& r = t.request;
    t.fileStart = r.rangeStart.value_or(0);
    if (!r.bodyFile.empty() && r.bodyFileOffset) {
        t.file = UniqueFd(::open(r.bodyFile.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!t.file) {
            t.ioErrno = errno;
            return HttpError::io;
        }
        t.offsetMode = true;
        t.writeAt = *r.bodyFileOffset;
        t.askedStart = t.fileStart;
        t.askedRange = t.askedStart > 0 || r.rangeEnd.has_value();
        return std::nullopt;
    }
    if (!r.bodyFile.empty()) {
        t.file = UniqueFd(::open(r.bodyFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        struct stat info {};
        if (!t.file || ::fstat(t.file.get(), &info) != 0) {
            t.ioErrno = errno;
            return HttpError::io;
        }
        t.fileSize = static_cast<std::uint64_t>(info.st_size);
    }
    t.askedStart = t.fileStart + t.fileSize;
    t.askedRange = t.askedStart > 0 || r.rangeEnd.has_value();
    // A part that is already complete has nothing left to ask for.
    if (r.rangeEnd && t.askedStart > *r.rangeEnd) {
        return HttpError::invalidRequest;
    }
    return std::nullopt;
}

// Curl's implicit fields are switched off by naming them empty, unless the caller set them.
bool buildHeaderList(Transfer& t) {
    const HttpRequest& r = t.request;
    curl_slist* list = nullptr;
    auto append = [&list](const std::string& line) {
        if (curl_slist* longer = curl_slist_append(list, line.c_str())) {
            list = longer;
            return true;
        }
        return false;
    };
    bool listOk = true;
    for (const HttpHeader& header : r.headers.entries()) {
        listOk &= append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    for (const char* implicit : {"Accept", "Expect", "Content-Type", "User-Agent"}) {
        if (!r.headers.contains(implicit)) {
            listOk &= append(std::string(implicit) + ":");
        }
    }
    t.headerList.reset(list);
    return listOk;
}

// Sets options on one easy handle and remembers whether curl refused any.
class EasyOptions {
public:
    explicit EasyOptions(CURL* easy) : m_easy(easy) {}
    template <class Value>
    void operator()(CURLoption option, Value value) {
        m_ok &= curl_easy_setopt(m_easy, option, value) == CURLE_OK;
    }
    bool ok() const { return m_ok; }

private:
    CURL* m_easy;
    bool m_ok = true;
};

void setConnection(EasyOptions& set, Transfer& t) {
    const HttpRequest& r = t.request;
    set(CURLOPT_PRIVATE, static_cast<void*>(&t));
    set(CURLOPT_URL, r.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, r.redirectProtocols.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    // Our headers go to the server only, never to a proxy on the way.
    set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
    set(CURLOPT_HTTPHEADER, t.headerList.get());
    set(CURLOPT_FOLLOWLOCATION, r.followRedirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, static_cast<long>(r.maxRedirects));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connectTimeout.count()));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!r.caFile.empty()) {
        set(CURLOPT_CAINFO, r.caFile.c_str());
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    if (t.askedRange) {
        const std::string range = std::to_string(t.askedStart) + "-" +
                                  (r.rangeEnd ? std::to_string(*r.rangeEnd) : std::string());
        set(CURLOPT_RANGE, range.c_str());  // curl keeps its own copy
    }
}

// Bodies go as POSTFIELDS with an explicit size: one Content-Length, never chunked.
void setMethodAndBody(EasyOptions& set, const HttpRequest& r) {
    static const char empty[] = "";
    const char* bodyData = r.body.empty() ? empty : reinterpret_cast<const char*>(r.body.data());
    const auto bodySize = static_cast<curl_off_t>(r.body.size());
    switch (r.method) {
    case HttpMethod::get:
        set(CURLOPT_HTTPGET, 1L);
        break;
    case HttpMethod::head:
        set(CURLOPT_NOBODY, 1L);
        break;
    case HttpMethod::post:
    case HttpMethod::put:
    case HttpMethod::del:
        if (r.method != HttpMethod::post) {
            set(CURLOPT_CUSTOMREQUEST, methodName(r.method));
        }
        if (r.method == HttpMethod::del && r.body.empty()) {
            set(CURLOPT_HTTPGET, 1L);
        } else {
            set(CURLOPT_POSTFIELDSIZE_LARGE, bodySize);
            set(CURLOPT_POSTFIELDS, bodyData);
        }
        break;
    }
}

void setCallbacks(EasyOptions& set, Transfer& t) {
    set(CURLOPT_WRITEFUNCTION, &onCurlBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    set(CURLOPT_HEADERFUNCTION, &onCurlHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    set(CURLOPT_XFERINFOFUNCTION, &onCurlProgress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&t));
    set(CURLOPT_NOPROGRESS, 0L);
    // A body bound for a file arrives in larger pieces: fewer receive and write calls per byte.
    if (t.file) {
        set(CURLOPT_BUFFERSIZE, 512L * 1024);
    }
}

// Checks the request, opens the body file and sets up the easy handle. A failure is the
// transfer's result.
std::optional<HttpError> configure(Transfer& t) {
    if (isInvalidRequest(t.request)) {
        return HttpError::invalidRequest;
    }
    if (const auto error = openBodyFile(t)) {
        return error;
    }
    t.easy.reset(curl_easy_init());
    if (!t.easy) {
        return HttpError::other;
    }
    if (!buildHeaderList(t)) {
        return HttpError::other;
    }
    EasyOptions set(t.easy.get());
    setConnection(set, t);
    setMethodAndBody(set, t.request);
    setCallbacks(set, t);
    if (!set.ok()) {
        return HttpError::other;
    }
    return std::nullopt;
}

HttpResult outcome(Transfer& t, CURLcode code) {
    if (t.abortReason) {
        return unexpected(t.failure(*t.abortReason));
    }
    if (code != CURLE_OK && !t.reachedEnd) {
        return unexpected(t.failure(errorFor(code)));
    }
    // An empty body never reached the write callback.
    if (!prepareSink(t)) {
        return unexpected(t.failure(*t.abortReason));
    }
    if (t.request.requireSuccess && !isSuccess(t.status)) {
        return unexpected(t.failure(HttpError::httpStatus));
    }
    HttpResponse response;
    response.status = t.status;
    response.headers = std::move(t.headers);
    response.body = std::move(t.body);
    response.fileSize = t.file ? t.fileSize : 0;
    response.fileWritten = t.fileWritten;
    char* effective = nullptr;
    if (curl_easy_getinfo(t.easy.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
        effective != nullptr) {
        response.effectiveUrl = effective;
    }
    return response;
}

// The worker thread's loop and the transfers it runs.
class Worker {
public:
    explicit Worker(HttpClientCore& core) : m_core(core) {}

    void run() {
        pthread_setname_np(pthread_self(), "tessora-http");
        for (;;) {
            std::vector<std::unique_ptr<Transfer>> incoming;
            std::vector<std::uint64_t> cancels;
            bool stopping = false;
            {
                const std::lock_guard lock(m_core.sperre);
                incoming.swap(m_core.incoming);
                cancels.swap(m_core.cancels);
                stopping = m_core.stopping;
            }
            if (stopping) {
                // Nothing is delivered any more (see HttpClient.h); the handlers die here,
                // outside the lock, in case one of them cancels another transfer.
                break;
            }
            for (auto& transfer : incoming) {
                start(std::move(transfer));
            }
            for (const std::uint64_t id : cancels) {
                fail(id, HttpError::cancelled);
            }
            int running = 0;
            curl_multi_perform(multi(), &running);
            collectFinished();
            const Clock::time_point now = Clock::now();
            checkClocks(now);
            postProgress(now);
            curl_multi_poll(multi(), nullptr, 0, waitMilliseconds(now), nullptr);
        }
        m_active.clear();
    }

private:
    CURLM* multi() const { return m_core.multi.get(); }

    void start(std::unique_ptr<Transfer> t) {
        // A cancel that came before the transfer reached us found nothing to cancel.
        if (t->request.cancelToken.isCancelled()) {
            t->post(unexpected(t->failure(HttpError::cancelled)));
            return;
        }
        if (const auto error = configure(*t)) {
            t->post(unexpected(t->failure(*error)));
            return;
        }
        if (curl_multi_add_handle(multi(), t->easy.get()) != CURLM_OK) {
            t->post(unexpected(t->failure(HttpError::other)));
            return;
        }
        t->attachedTo = multi();
        if (t->request.timeout > 0ms) {
            t->deadline = Clock::now() + t->request.timeout;
        }
        const std::uint64_t id = t->id;
        m_active.emplace(id, std::move(t));
    }

    void finish(std::uint64_t id, HttpResult result) {
        const auto found = m_active.find(id);
        if (found == m_active.end()) {
            return;  // finished already: a late cancel
        }
        found->second->post(std::move(result));
        m_active.erase(found);
    }

    void fail(std::uint64_t id, HttpError error) {
        const auto found = m_active.find(id);
        if (found != m_active.end()) {
            finish(id, unexpected(found->second->failure(error)));
        }
    }

    void collectFinished() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi(), &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            // The message dies with the handle's removal: read it first.
            const CURLcode code = message->data.result;
            void* user = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &user);
            auto& t = *static_cast<Transfer*>(user);
            finish(t.id, outcome(t, code));
        }
    }

    void checkClocks(Clock::time_point now) {
        std::vector<std::pair<std::uint64_t, HttpError>> expired;
        for (auto& [id, t] : m_active) {
            if (t->deadline && now >= *t->deadline) {
                expired.emplace_back(id, HttpError::timeout);
                continue;
            }
            const auto idle = t->request.idleTimeout;
            if (idle <= 0ms) {
                continue;
            }
            if (!t->connected) {
                // The connect phase has curl's connect timeout; the idle windows start after.
                curl_off_t pretransfer = 0;
                curl_easy_getinfo(t->easy.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
                if (pretransfer > 0 || t->headerBytes > 0) {
                    t->connected = true;
                    t->windowStart = now;
                    t->windowMoved = t->moved();
                }
                continue;
            }
            if (now - t->windowStart >= idle) {
                // One byte per second over the window, and at least one byte.
                const auto needed = std::max<std::uint64_t>(
                    1, static_cast<std::uint64_t>(
                           std::chrono::duration_cast<std::chrono::seconds>(idle).count()));
                if (t->moved() - t->windowMoved < needed) {
                    expired.emplace_back(id, HttpError::idleTimeout);
                } else {
                    t->windowStart = now;
                    t->windowMoved = t->moved();
                }
            }
        }
        for (const auto& [id, error] : expired) {
            fail(id, error);
        }
    }

    void postProgress(Clock::time_point now) {
        for (auto& [id, t] : m_active) {
            if (!t->onProgress || !t->sinkReady) {
                continue;
            }
            const std::uint64_t received = t->sinkBase + t->bodyBytes;
            if ((t->progressPosted && received == t->lastProgressReceived) ||
                (t->progressPosted && now - t->lastProgress < progressInterval)) {
                continue;
            }
            const auto declared = t->headers.value("Content-Length");
            const auto length = declared ? parseNumber(trim(*declared)) : std::nullopt;
            const std::uint64_t expected = length ? t->sinkBase + *length : 0;
            t->executor->post([onProgress = t->onProgress, received, expected] {
                (*onProgress)(received, expected);
            });
            t->progressPosted = true;
            t->lastProgress = now;
            t->lastProgressReceived = received;
        }
    }

    int waitMilliseconds(Clock::time_point now) const {
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(longestWait);
        auto until = [&](Clock::time_point when) {
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(when - now) + 1ms);
        };
        for (const auto& [id, t] : m_active) {
            if (t->deadline) {
                until(*t->deadline);
            }
            if (t->connected && t->request.idleTimeout > 0ms) {
                until(t->windowStart + t->request.idleTimeout);
            }
            if (t->onProgress && t->sinkReady) {
                until(t->lastProgress + progressInterval);
            }
        }
        return static_cast<int>(std::max(wait, 0ms).count());
    }

    HttpClientCore& m_core;
    std::map<std::uint64_t, std::unique_ptr<Transfer>> m_active;
};

}  // namespace

HttpClient::HttpClient() : HttpClient(Params{}) {}

HttpClient::HttpClient(Params params) : m_core(std::make_shared<HttpClientCore>()) {
    initialiseCurlOnce();
    m_core->multi.reset(curl_multi_init());
    if (m_core->multi && params.maxHostConnections > 0) {
        curl_multi_setopt(m_core->multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, params.maxHostConnections);
    }
    if (m_core->multi) {
        m_worker = std::thread([core = m_core] { Worker(*core).run(); });
    }
}

HttpClient::~HttpClient() {
    {
        const std::lock_guard lock(m_core->sperre);
        m_core->stopping = true;
        if (m_core->multi) {
            curl_multi_wakeup(m_core->multi.get());
        }
    }
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

void HttpClient::send(HttpRequest request, Executor& executor,
                      std::function<void(HttpResult)> onDone) {
    auto t = std::make_unique<Transfer>();
    t->id = m_core->nextId++;
    t->target = loggableTarget(request.url);
    t->executor = &executor;
    t->onDone = std::move(onDone);
    if (request.onProgress) {
        t->onProgress = std::make_shared<const ProgressCallback>(std::move(request.onProgress));
    }
    t->request = std::move(request);
    if (!m_core->multi) {
        // No worker without a multi handle (out of memory at construction).
        t->post(unexpected(t->failure(HttpError::other)));
        return;
    }
    // Registered outside the lock: a token cancelled already runs the callback right here.
    t->cancelRegistration = t->request.cancelToken.whenCancelled(
        [weak = std::weak_ptr<HttpClientCore>(m_core), id = t->id] {
            const auto core = weak.lock();
            if (!core) {
                return;
            }
            const std::lock_guard lock(core->sperre);
            if (!core->stopping) {
                core->cancels.push_back(id);
                curl_multi_wakeup(core->multi.get());
            }
        });

    const std::lock_guard lock(m_core->sperre);
    m_core->incoming.push_back(std::move(t));
    curl_multi_wakeup(m_core->multi.get());
}

namespace {

// The calling thread of perform(): it runs what the worker posts until the result is in.
class WaitingExecutor final : public Executor {
public:
    void post(std::function<void()> task) override {
        // Notified under the lock: the last task ends perform(), which destroys this executor as
        // soon as the waiting thread has run it, so the worker must be done with m_posted first.
        const std::lock_guard lock(sperre);
        m_tasks.push_back(std::move(task));
        m_posted.notify_one();
    }
    bool isCurrent() const override { return std::this_thread::get_id() == m_thread; }
    const std::string& label() const override { return m_label; }

    void runUntil(const std::function<bool()>& done) {
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock lock(sperre);
                m_posted.wait(lock, [&] { return !m_tasks.empty(); });
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }

private:
    const std::thread::id m_thread = std::this_thread::get_id();
    const std::string m_label = "http-perform";
    std::mutex sperre;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_tasks;
};

}  // namespace

HttpResult HttpClient::perform(HttpRequest request) {
    WaitingExecutor executor;
    std::optional<HttpResult> result;
    send(std::move(request), executor, [&result](HttpResult done) { result = std::move(done); });
    executor.runUntil([&result] { return result.has_value(); });
    return std::move(*result);
}

}  // namespace tessora::base
