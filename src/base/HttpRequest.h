#pragma once
// One HTTP request as HttpClient sends it: method, URL, headers exactly as listed here (the
// client adds only Host and, for a body, Content-Length), body, range, limits and the body sink.
// Built by the caller on any thread and handed over by value. Defaults live in this struct.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/Bytes.h"
#include "base/CancelToken.h"
#include "base/HttpHeaders.h"

namespace tessora::base {

enum class HttpMethod { get, head, post, put, del };

struct HttpRequest {
    HttpMethod method = HttpMethod::get;
    // May carry a query with codes or tokens: it is sent, never logged (see loggableTarget).
    std::string url{};
    // Sent as listed, in this order and spelling. Content-Type only when listed here.
    HttpHeaders headers{};
    // Sent with Content-Length for post, put and del; post always sends one, even empty.
    Bytes body{};

    // "Range: bytes=<start>-[<end>]" (end inclusive). A 206 reply must start at the asked byte.
    std::optional<std::uint64_t> rangeStart{};
    std::optional<std::uint64_t> rangeEnd{};

    // Empty: the body comes back in memory. Otherwise a 2xx body is appended to this file for
    // resumable downloads: the file holds the bytes from rangeStart (default 0) on, and the
    // client asks for the rest from rangeStart + its current size. A 200 reply to a range
    // request restarts the file when the whole resource was asked for; the caller decides
    // beforehand whether the file is already complete. Other statuses' bodies go to memory.
    std::filesystem::path bodyFile{};
    // With bodyFile: the 2xx body is written with pwrite from this offset into the existing file
    // instead (opened without following a link, never created, never truncated; a missing file
    // fails as io before any connection). The range asked is rangeStart…rangeEnd as given.
    std::optional<std::uint64_t> bodyFileOffset{};
    // With bodyFile: once the body has filled the file up to this offset the transfer ends and
    // counts as complete; the rest is never read. Both file modes, also after a 200 restarted an
    // appended file.
    std::optional<std::uint64_t> bodyFileEnd{};

    // Zero: no total limit, no idle rule, libcurl's own 300 s to connect. The idle rule fails
    // a transfer that moves fewer than one byte per second over a window of this length (and
    // at least one byte per window), counted once the connection is made.
    std::chrono::milliseconds timeout{0};
    std::chrono::milliseconds idleTimeout{30'000};
    std::chrono::milliseconds connectTimeout{15'000};

    // Cap on this reply's body bytes, checked against Content-Length and while receiving.
    // Large downloads into a body file raise it; with a body file it bounds the file part only
    // (a non-2xx body kept in memory then stops at 64 KiB).
    std::uint64_t maxBodyBytes = 64ull << 20;

    // Off by default: a redirect to another host would carry our custom headers along.
    bool followRedirects = false;
    int maxRedirects = 5;
    // The schemes a redirect may lead to (libcurl's list form); "https" refuses a downgrade.
    std::string redirectProtocols = "http,https";

    // A status outside 2xx fails as HttpError::httpStatus instead of coming back as a response.
    bool requireSuccess = false;

    // Trust only the CAs in this PEM file instead of the system's (tests with their own CA).
    std::filesystem::path caFile{};

    // Cancelling ends the transfer as HttpError::cancelled, unless it finished before.
    CancelToken cancelToken{};

    // (bytes in the sink, expected total or 0 when unknown); for a body file both count from
    // the file's start. Posted to the transfer's executor, a few times a second at most, and
    // always before the completion.
    std::function<void(std::uint64_t received, std::uint64_t expected)> onProgress{};
};

}  // namespace tessora::base
