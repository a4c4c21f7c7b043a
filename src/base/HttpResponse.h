#pragma once
// What a finished HTTP transfer brought back: the final status and headers after redirects,
// the body (in memory, or the size of the body file), and the URL that answered.
// Made by HttpClient, delivered by value on the caller's executor.

#include <cstdint>
#include <string>

#include "base/Bytes.h"
#include "base/Expected.h"
#include "base/HttpError.h"
#include "base/HttpHeaders.h"

namespace tessora::base {

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    // The body with a memory sink; with a body file, only the body of a non-2xx reply.
    Bytes body;
    // With a body file: its size after the transfer (0 otherwise).
    std::uint64_t fileSize = 0;
    // With a body file: the body bytes this reply put into it.
    std::uint64_t fileWritten = 0;
    // After redirects. Carries the query: for the caller, not for logs.
    std::string effectiveUrl;
};

using HttpResult = Expected<HttpResponse, HttpFailure>;

}  // namespace tessora::base
