#pragma once
// Why an HTTP transfer failed, and where, in words fit for logs and users. HttpClient makes
// these on its worker thread; they are plain values. The target names scheme, host, port and
// path only, never the query, user info or a header value, so no token reaches a log.

#include <string>
#include <string_view>

namespace tessora::base {

enum class HttpError {
    invalidRequest,  // the request could not be sent as given (URL, header, range)
    offline,         // name not resolved, connection refused or not made in time
    connectionLost,  // the connection broke after it was made (reset, closed early)
    timeout,         // the whole transfer took longer than its total timeout
    idleTimeout,     // too few bytes moved over the idle window
    cancelled,
    tls,             // handshake failed or the certificate was not trusted
    httpStatus,      // a status outside 2xx where the request asked for success
    tooLarge,        // the body exceeded the request's size cap
    badResponse,     // a reply we cannot use: wrong Content-Range, redirect loop, garbage
    io,              // the body file could not be opened or written
    other,
};

// German text for users and logs.
std::string describe(HttpError error);

struct HttpFailure {
    HttpError error = HttpError::other;
    int status = 0;      // the last HTTP status seen, 0 when none arrived
    std::string target;  // loggableTarget() of the request's URL
    int systemError = 0;  // the errno of an io failure (ENOSPC, EDQUOT, ENOENT …), else 0

    bool operator==(const HttpFailure&) const = default;
};

// "<describe(error)> (<target>)", with the status for httpStatus.
std::string describe(const HttpFailure& failure);

// "scheme://host[:port]/path" of an http(s) URL, without user info, query and fragment;
// "(ungültige Adresse)" when the URL does not parse, so the raw text never leaks.
std::string loggableTarget(std::string_view url);

}  // namespace tessora::base
