#pragma once
// Asks the cloud picture service for one background picture: a POST of the prompt and the
// quality as JSON, answered with a Base64 PNG. Thread: any; a plain value whose requests are
// coroutines resuming on the executor they are given. A refused or broken answer comes back as
// a Failure; a cancelled request as an error without one. The caller keeps the session alive.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QCoroTask>

#include "base/Bytes.h"
#include "base/CancelToken.h"
#include "base/Expected.h"
#include "base/HttpResponse.h"

class QString;

namespace tessora::base {
class Executor;
class HttpClient;
struct HttpRequest;
}  // namespace tessora::base

namespace tessora {

struct CloudImageClient {
    enum class Quality { standard, best };

    enum class Failure {
        busy,                // 409: this picture is being made already
        moderation,          // 422 with the detail "moderation"
        invalidInput,        // any other 422
        rateLimited,         // 429
        unavailable,         // any other status outside 2xx, or no usable service address
        network,             // the transfer failed
        incompleteResponse,  // the picture's transfer failed, or its answer held no usable PNG
    };

    // None: the request was cancelled, which the user is not told about.
    using Error = std::optional<Failure>;

    // Configuration of the application. Empty, or anything but https (plain http only to this
    // computer, for tests), means no service: nothing is sent.
    std::string baseURL{};
    // Shared by all requests; made by whoever first needs it when none is given.
    std::shared_ptr<base::HttpClient> session{};
    // Seconds the service may stay silent while it makes the picture; there is no total limit.
    double imageTimeout = 140;
    // Larger answers fail as incompleteResponse.
    std::uint64_t maxAnswerBytes = 64ull << 20;

    // The raw value and request value: "standard", "best".
    static std::string_view text(Quality quality);
    static std::optional<Quality> qualityFromText(std::string_view text);
    // The case name, for logs: "busy", "moderation", ...
    static std::string_view name(Failure failure);
    // The German text the user sees.
    static QString userMessage(Failure failure);

    // Whether baseURL names a service requests may go to.
    bool hasService() const;

    // The PNG file's bytes. Sent once, never retried; `resumeOn` must outlive the session's
    // transfers. `idempotencyKey` lets the service recognise a repeated picture.
    QCoro::Task<base::Expected<base::Bytes, Error>> requestImage(std::string prompt, Quality quality,
                                                                 std::string idempotencyKey,
                                                                 base::Executor& resumeOn,
                                                                 base::CancelToken cancel = {}) const;
    // The answer to a prepared request, whatever its status; network for a failed transfer.
    QCoro::Task<base::Expected<base::HttpResponse, Error>> perform(base::HttpRequest request,
                                                                   base::Executor& resumeOn) const;
    // Nothing for a 2xx answer, else the failure its status (and a 422's detail) means.
    static std::optional<Failure> checkStatus(const base::HttpResponse& answer);
};

}  // namespace tessora
