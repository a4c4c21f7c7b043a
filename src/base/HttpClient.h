#pragma once
// Sends HttpRequests with libcurl on one worker thread ("tessora-http") the client owns. Any
// thread may call send(); the result is posted to the executor passed along, exactly once, also
// when the request's cancelToken ends it. Destroying the client aborts what still runs and
// delivers nothing more (onDone is dropped on the worker), so an executor must outlive only the
// client or the transfers it waits for, whichever ends first. Failures arrive as HttpFailure.

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "base/Executor.h"
#include "base/HttpRequest.h"
#include "base/HttpResponse.h"

namespace tessora::base {

namespace detail {
struct HttpClientCore;
}

class HttpClient {
public:
    struct Params {
        // CURLMOPT_MAX_HOST_CONNECTIONS; 0 leaves libcurl's default (no limit).
        long maxHostConnections = 0;
    };

    HttpClient();
    explicit HttpClient(Params params);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts the transfer; onDone runs on `executor`, never inline. The request's onProgress,
    // if set, runs there too.
    void send(HttpRequest request, Executor& executor, std::function<void(HttpResult)> onDone);
    // Sends and waits on the calling thread, where the request's onProgress runs meanwhile.
    // Must not be called on the client's worker thread.
    HttpResult perform(HttpRequest request);

private:
    std::shared_ptr<detail::HttpClientCore> m_core;
    std::thread m_worker;
};

}  // namespace tessora::base
