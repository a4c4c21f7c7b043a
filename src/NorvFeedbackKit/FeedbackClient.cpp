/*
 * Talks to the feedback and support services over HTTP and turns their answers into typed results
 * or a FeedbackFailure. Each public method describes its request as a Call; perform() checks the
 * address, builds the URL, headers and body, awaits the transport and sorts the status codes.
 * Methods that expect JSON back pass the response through decode(), while submit() has its own
 * parser and markRead() needs just the success status. The transport and clock are held by
 * reference, so they and the client must outlive a running task.
 */
#include "NorvFeedbackKit/FeedbackClient.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include "NorvEndpoints/NorvAPI.h"
#include "NorvFeedbackKit/FeedbackDateParser.h"
#include "NorvFeedbackKit/FeedbackRequestBodies.h"
#include "base/UnicodeText.h"
#include "NorvFeedbackKit/FeedbackTransport.h"
#include "base/HostClock.h"
#include "base/JsonWriter.h"
#include "base/Log.h"

namespace tessora::feedback {
namespace {

constexpr base::Log log{"software.ombrelon.feedback", "replies"};

constexpr const char* unreadableResponse = "Unreadable response";

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// 127.0.0.0/8, ::1 and "localhost": the only hosts plain http may reach.
bool isLoopbackHost(const QString& host) {
    // QUrl gives an IPv6 host without its brackets, so the bare form is compared.
    if (host == QLatin1String("localhost") || host == QLatin1String("::1")) return true;
    const QStringList parts = host.split('.');
    if (parts.size() != 4) return false;
    for (const QString& part : parts) {
        bool ok = false;
        const uint value = part.toUInt(&ok);
        if (!ok || value > 255 || part.isEmpty() || part.size() > 3) return false;
        for (QChar c : part) {
            // The number conversion can tolerate characters such as a sign, so each character is
            // checked as well.
            if (!c.isDigit()) return false;
        }
    }
    return parts[0] == QLatin1String("127");
}

// A strict decimal: digits with an optional fraction, or a fraction alone.
std::optional<double> decimalSeconds(std::string_view text) {
    // The counts tell a lone "." from a number: ".5" and "5." pass, "." does not. A sign or an
    // exponent, as in "-3" or "1e3", stops the scan early and is refused.
    std::size_t i = 0, whole = 0, fraction = 0;
    while (i < text.size() && isDecimalDigit(text[i])) ++i, ++whole;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDecimalDigit(text[i])) ++i, ++fraction;
    }
    if (i != text.size() || whole + fraction == 0) return std::nullopt;
    return std::strtod(std::string(text).c_str(), nullptr);
}

// The view borrows the bytes, so the response must stay alive while it is read.
std::string_view textOf(const base::Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

FeedbackFailure unknown(std::optional<int> status, std::optional<std::string> message) {
    return FeedbackFailure::of(FeedbackError::unknown(status, std::move(message)));
}

}  // namespace

// One request before it is built. The defaults describe a GET on the support base that carries the
// account's token if there is one.
struct FeedbackClient::Call {
    base::HttpMethod method = base::HttpMethod::get;
    // The feedback base instead of the support base.
    bool feedbackBase = false;
    std::vector<std::string> path;
    // Goes into the URL's query and belongs to the ticket; authorize governs the separate
    // Authorization header.
    std::optional<std::string> accessToken{};
    std::optional<nlohmann::ordered_json> body{};
    std::optional<std::string> idempotencyKey{};
    bool authorize = true;
    base::CancelToken cancel{};

    // "POST tickets/7/read", for logs: no query, no token.
    std::string route() const {
        std::string text = method == base::HttpMethod::post ? "POST " : "GET ";
        for (std::size_t i = 0; i < path.size(); ++i) text += (i ? "/" : "") + path[i];
        return text;
    }
};

FeedbackClient::FeedbackClient(FeedbackConfiguration configuration, FeedbackTransport& transport,
                               const base::Clock& clock, double timeout)
    : m_configuration(std::move(configuration).normalized()),
      m_transport(transport),
      m_clock(clock),
      m_timeout(timeout) {}

FeedbackFailure FeedbackClient::failureOf(const base::HttpFailure& failure) {
    using base::HttpError;
    switch (failure.error) {
    case HttpError::offline:
    case HttpError::connectionLost:
    case HttpError::timeout:
    case HttpError::idleTimeout:
    // A failed TLS handshake is reported like a missing connection, so the caller sees one offline
    // case.
    case HttpError::tls:
        return FeedbackFailure::of(FeedbackError::offline());
    case HttpError::cancelled:
        // Kept apart from the errors so that a caller can tell its own cancelling from a fault.
        return FeedbackFailure::cancellation();
    case HttpError::badResponse:
        return unknown(std::nullopt, "Invalid response");
    default:
        // Only the error's own words: the target could carry the ticket's address.
        return unknown(std::nullopt, base::describe(failure.error));
    }
}

// Yields an absolute time from a Retry-After header, which may hold seconds or an HTTP date. With
// now at 1000, "0" gives 1001 and "2.5" gives 1002.5, provided the upper limit allows it. A
// missing, blank or unreadable header gives the default wait.
double FeedbackClient::retryDate(const base::HttpHeaders& headers, double now) {
    const double fallback = now + defaultRetryAfter;
    const auto header = headers.value("retry-after");
    if (!header) return fallback;
    const std::string_view value = base::trimSpaces(*header);
    if (value.empty()) return fallback;
    if (const auto seconds = decimalSeconds(value)) {
        return now + std::clamp(*seconds, 1.0, longestRetryAfter);
    }
    // A date that is not in the future says nothing about how long to wait, so it falls through to
    // the default.
    if (const auto date = FeedbackDateParser::parseHttpDate(value); date && *date > now) {
        return std::min(*date, now + longestRetryAfter);
    }
    return fallback;
}

// Finds the service's own words in an error body: a text in "detail" wins, then "message", then a
// "detail" list of objects. {"detail":[{"msg":"too long"},{"msg":"bad id"}]} gives "too long bad
// id".
std::optional<std::string> FeedbackClient::errorMessage(std::string_view body) {
    const auto json = base::parseJson(body);
    if (!json || !json->is_object()) return std::nullopt;
    if (const auto detail = base::getString(*json, "detail")) return *detail;
    if (const auto message = base::getString(*json, "message")) return *message;
    const auto detail = json->find("detail");
    if (detail == json->end() || !detail->is_array()) return std::nullopt;
    std::string joined;
    // Tracked apart from the joined text, since a "msg" that is present but empty still counts as
    // a message.
    bool any = false;
    for (const nlohmann::json& element : *detail) {
        if (!element.is_object()) continue;
        const auto msg = base::getString(element, "msg");
        if (!msg) continue;
        if (any) joined += ' ';
        joined += *msg;
        any = true;
    }
    if (!any) return std::nullopt;
    return joined;
}

// Takes the Call by value so that it lives in the coroutine's own frame across the suspension.
QCoro::Task<FeedbackResult<base::HttpResponse>> FeedbackClient::perform(Call call) {
    const std::string& baseText =
        call.feedbackBase ? m_configuration.baseURL : m_configuration.supportBaseURL;
    const QUrl base(QString::fromStdString(baseText), QUrl::StrictMode);
    const QString scheme = base.scheme().toLower();
    // Plain http passes for loopback hosts alone. The test stands before the tokens are attached,
    // so a refused address ends the call with nothing sent.
    if (!base.isValid() || base.host().isEmpty() ||
        !(scheme == QLatin1String("https") ||
          (scheme == QLatin1String("http") && isLoopbackHost(base.host())))) {
        log.error("Feedback-Dienst: unsichere Adresse %{public}s", base::loggableTarget(baseText));
        co_return base::unexpected(unknown(std::nullopt, "Insecure address"));
    }

    // The base's own query and fragment give way to ours.
    std::string url = baseText.substr(0, baseText.find_first_of("?#"));
    if (!url.ends_with('/')) url += '/';
    for (std::size_t i = 0; i < call.path.size(); ++i) {
        if (i) url += '/';
        url += QUrl::toPercentEncoding(QString::fromStdString(call.path[i])).toStdString();
    }
    if (call.accessToken && !call.accessToken->empty()) {
        url += "?access_token=" +
               QUrl::toPercentEncoding(QString::fromStdString(*call.accessToken)).toStdString();
    }

    base::HttpRequest request;
    request.method = call.method;
    request.url = std::move(url);
    request.headers.add("Accept", "application/json");
    if (call.method == base::HttpMethod::post) request.headers.add("Content-Type", "application/json");
    request.headers.add(std::string(NorvAPI::clientHeaderField), m_configuration.clientHeaderValue);
    if (call.body) {
        auto encoded = base::encodeProtocol(*call.body);
        // A body that cannot be encoded ends the call before the transport is reached.
        if (!encoded) co_return base::unexpected(unknown(std::nullopt, base::describe(encoded.error())));
        request.body = base::toBytes(*encoded);
    }
    if (call.idempotencyKey) request.headers.add("Idempotency-Key", *call.idempotencyKey);
    if (call.authorize && m_configuration.accessTokenProvider) {
        // The provider is asked on each request, so a token renewed in the meantime is picked up.
        // Without a token the request goes out with no Authorization header.
        if (const auto token = m_configuration.accessTokenProvider(); token && !token->empty()) {
            request.headers.add("Authorization", "Bearer " + *token);
        }
    }
    // Seconds to whole milliseconds, rounded: 2.5 becomes 2500.
    request.timeout = std::chrono::milliseconds(std::llround(m_timeout * 1000));
    request.cancelToken = call.cancel;

    base::HttpResult result = co_await m_transport.perform(std::move(request));
    if (!result) co_return base::unexpected(failureOf(result.error()));
    base::HttpResponse response = std::move(*result);
    const int status = response.status;
    if (status >= 200 && status <= 299) co_return response;
    if (status == 502 || status == 503 || status == 504) {
        co_return base::unexpected(FeedbackFailure::of(FeedbackError::serverUnavailable(status)));
    }
    // Must come before the general 4xx branch, which would take 429 as invalid and lose the retry
    // time. The clock is read here, after the answer has arrived, so the wait counts from then.
    if (status == 429) {
        co_return base::unexpected(FeedbackFailure::of(
            FeedbackError::rateLimited(retryDate(response.headers, m_clock.wallTime()))));
    }
    auto message = errorMessage(textOf(response.body));
    if (status >= 400 && status <= 499) {
        co_return base::unexpected(FeedbackFailure::of(FeedbackError::invalid(status, std::move(message))));
    }
    // What is left, such as 500 or a redirect that was not followed, keeps its status and message
    // but has no category of its own.
    co_return base::unexpected(unknown(status, std::move(message)));
}

// Sends a new feedback to the feedback base. The draft's identifier doubles as the idempotency
// key, so sending the same draft again carries the same key and the service can recognise the
// repeat.
QCoro::Task<FeedbackResult<FeedbackReceipt>> FeedbackClient::submit(FeedbackSubmission submission,
                                                                      base::CancelToken cancel) {
    Call call{.method = base::HttpMethod::post,
              .feedbackBase = true,
              .path = {std::string("feedback")},
              .body = feedbackPayload(submission),
              .idempotencyKey = submission.draftID.text(),
              .cancel = std::move(cancel)};
    auto response = co_await perform(std::move(call));
    if (!response) co_return base::unexpected(response.error());
    co_return FeedbackReceipt::parse(textOf(response->body));
}

namespace {

// The body read by `read`, or "Unreadable response" (logged once, without token or query).
template <class T, class Read>
FeedbackResult<T> decode(const base::HttpResponse& response, const std::string& route, Read read) {
    // Malformed JSON and well-formed JSON that the reader rejects end in the same failure; the log
    // line adds the route and status to tell requests apart.
    const auto json = base::parseJson(textOf(response.body));
    if (json) {
        if (auto value = read(*json)) return std::move(*value);
    }
    log.error("Feedback-Dienst: Antwort unlesbar (%{public}s, HTTP %ld)", route, long(response.status));
    return base::unexpected(unknown(std::nullopt, unreadableResponse));
}

}  // namespace

QCoro::Task<FeedbackResult<FeedbackTicket>> FeedbackClient::ticket(
    std::int64_t id, std::optional<std::string> accessToken, base::CancelToken cancel) {
    Call call{.path = {"tickets", std::to_string(id)},
              .accessToken = std::move(accessToken),
              .cancel = std::move(cancel)};
    // Taken now because the next line moves the call, and its path with it, into perform().
    const std::string route = call.route();
    auto response = co_await perform(std::move(call));
    if (!response) co_return base::unexpected(response.error());
    co_return decode<FeedbackTicket>(*response, route, FeedbackTicket::fromJson);
}

// Same course as ticket(), with the whole body read as a message list.
QCoro::Task<FeedbackResult<std::vector<FeedbackMessage>>> FeedbackClient::messages(
    std::int64_t ticketID, std::optional<std::string> accessToken, base::CancelToken cancel) {
    Call call{.path = {"tickets", std::to_string(ticketID), "messages"},
              .accessToken = std::move(accessToken),
              .cancel = std::move(cancel)};
    const std::string route = call.route();
    auto response = co_await perform(std::move(call));
    if (!response) co_return base::unexpected(response.error());
    co_return decode<std::vector<FeedbackMessage>>(*response, route, readFeedbackMessageList);
}

// Posts a reply to an existing ticket and returns the message read from the answer. It sets no
// idempotency key, so a repeated call goes out as a separate request.
QCoro::Task<FeedbackResult<FeedbackMessage>> FeedbackClient::sendMessage(
    std::int64_t ticketID, std::optional<std::string> accessToken, std::string body,
    base::CancelToken cancel) {
    Call call{.method = base::HttpMethod::post,
              .path = {"tickets", std::to_string(ticketID), "messages"},
              .accessToken = std::move(accessToken),
              .body = messageRequest(body),
              .cancel = std::move(cancel)};
    const std::string route = call.route();
    auto response = co_await perform(std::move(call));
    if (!response) co_return base::unexpected(response.error());
    co_return decode<FeedbackMessage>(*response, route, FeedbackMessage::fromJson);
}

// Asks for news on many tickets, one group after the other, and merges the answers in order. If
// the limit were 50, 120 references would go out as 50, 50 and 20. The first failing group fails
// the whole call and drops what earlier groups brought. No references means no request and an
// empty batch.
QCoro::Task<FeedbackResult<FeedbackTicketUpdateBatch>> FeedbackClient::ticketUpdateBatch(
    std::vector<FeedbackTicketReference> references, bool includeAccount, base::CancelToken cancel) {
    FeedbackTicketUpdateBatch batch;
    for (std::size_t start = 0; start < references.size(); start += maximumTicketsPerUpdate) {
        const std::size_t end = std::min(references.size(), start + maximumTicketsPerUpdate);
        const std::vector<FeedbackTicketReference> group(references.begin() + long(start),
                                                         references.begin() + long(end));
        // No ticket token is set here, so none enters the query. The cancel token is copied rather
        // than moved because the next group needs it too.
        Call call{.method = base::HttpMethod::post,
                  .path = {std::string("tickets"), std::string("updates")},
                  .body = ticketUpdatesRequest(group),
                  .authorize = includeAccount,
                  .cancel = cancel};
        const std::string route = call.route();
        auto response = co_await perform(std::move(call));
        if (!response) co_return base::unexpected(response.error());
        auto answer = decode<FeedbackTicketUpdatesResponse>(*response, route,
                                                            FeedbackTicketUpdatesResponse::fromJson);
        if (!answer) co_return base::unexpected(answer.error());
        // Skipped entries are logged and do not fail the batch; the index is the one reported by
        // this group's answer.
        for (const std::size_t index : answer->skipped) {
            log.error("replies.skip-entry index=%ld", long(index));
        }
        std::move(answer->tickets.begin(), answer->tickets.end(), std::back_inserter(batch.tickets));
        if (answer->pollAfterSeconds) {
            const double pollAfter = double(*answer->pollAfterSeconds);
            // The longest requested wait wins: 60 from one group and 300 from another give 300. If
            // no group names one, pollAfter stays empty.
            batch.pollAfter = batch.pollAfter ? std::max(*batch.pollAfter, pollAfter) : pollAfter;
        }
    }
    co_return batch;
}

// For callers that want the tickets alone; the poll interval of the batch is dropped.
QCoro::Task<FeedbackResult<std::vector<FeedbackTicketUpdate>>> FeedbackClient::ticketUpdates(
    std::vector<FeedbackTicketReference> references, bool includeAccount, base::CancelToken cancel) {
    auto batch = co_await ticketUpdateBatch(std::move(references), includeAccount, std::move(cancel));
    if (!batch) co_return base::unexpected(batch.error());
    co_return std::move(batch->tickets);
}

// Reports messages as read at the given time. The ticket's token travels in the body here, not in
// the query as in the other ticket calls, and includeAccount decides whether the account's token
// goes along.
QCoro::Task<FeedbackResult<void>> FeedbackClient::markRead(std::int64_t ticketID,
                                                          std::optional<std::string> accessToken,
                                                          std::vector<std::int64_t> messageIDs,
                                                          double readAt, bool includeAccount,
                                                          base::CancelToken cancel) {
    // Nothing to report counts as success and costs no request.
    if (messageIDs.empty()) co_return FeedbackResult<void>{};
    Call call{.method = base::HttpMethod::post,
              .path = {"tickets", std::to_string(ticketID), "read"},
              .body = readReceiptRequest(accessToken, messageIDs,
                                         FeedbackDateParser::formatInternetDate(readAt)),
              .authorize = includeAccount,
              .cancel = std::move(cancel)};
    // A 2xx status is enough; the body of the answer is not looked at.
    auto response = co_await perform(std::move(call));
    if (!response) co_return base::unexpected(response.error());
    co_return FeedbackResult<void>{};
}

}  // namespace tessora::feedback
