#pragma once
// The kit's only connection to the feedback and support service: sends a new feedback, reads a
// ticket and its messages, sends the user's reply, asks for changes of many tickets at once
// and reports read replies. Stateless around its configuration and transport; every call is a
// main-thread task that gives the decoded records or a FeedbackFailure, never retries and
// never logs a token or a query. Thread: main.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>

#include "NorvFeedbackKit/FeedbackConfiguration.h"
#include "NorvFeedbackKit/FeedbackFailure.h"
#include "NorvFeedbackKit/FeedbackMessage.h"
#include "NorvFeedbackKit/FeedbackReceipt.h"
#include "NorvFeedbackKit/FeedbackSubmission.h"
#include "NorvFeedbackKit/FeedbackTicket.h"
#include "NorvFeedbackKit/FeedbackTicketUpdate.h"
#include "base/CancelToken.h"
#include "base/Expected.h"
#include "base/HttpHeaders.h"
#include "base/HttpError.h"
#include "base/HttpResponse.h"

namespace tessora::base {
class Clock;
}

namespace tessora::feedback {

class FeedbackTransport;

struct FeedbackTicketUpdateBatch {
    std::vector<FeedbackTicketUpdate> tickets;
    // The largest "poll_after_s" of the answers, in seconds; none when none gave one.
    std::optional<double> pollAfter{};

    bool operator==(const FeedbackTicketUpdateBatch&) const = default;
};

template <class T>
using FeedbackResult = base::Expected<T, FeedbackFailure>;

class FeedbackClient {
public:
    static constexpr std::size_t maximumTicketsPerUpdate = 50;
    static constexpr double defaultRetryAfter = 60;
    // A Retry-After beyond a day would block sending and every check for as long.
    static constexpr double longestRetryAfter = 86400;
    static constexpr double defaultTimeout = 30;

    // The configuration as normalized() gives it; transport and clock outlive the client.
    FeedbackClient(FeedbackConfiguration configuration, FeedbackTransport& transport,
                   const base::Clock& clock, double timeout = defaultTimeout);

    const FeedbackConfiguration& configuration() const { return m_configuration; }

    // An unreadable 2xx body is a success with an empty receipt.
    QCoro::Task<FeedbackResult<FeedbackReceipt>> submit(FeedbackSubmission submission,
                                                         base::CancelToken cancel = {});
    QCoro::Task<FeedbackResult<FeedbackTicket>> ticket(std::int64_t id,
                                                       std::optional<std::string> accessToken,
                                                       base::CancelToken cancel = {});
    QCoro::Task<FeedbackResult<std::vector<FeedbackMessage>>> messages(
        std::int64_t ticketID, std::optional<std::string> accessToken,
        base::CancelToken cancel = {});
    QCoro::Task<FeedbackResult<FeedbackMessage>> sendMessage(
        std::int64_t ticketID, std::optional<std::string> accessToken, std::string body,
        base::CancelToken cancel = {});
    // Groups of 50, one request after another; any failure fails the whole call.
    QCoro::Task<FeedbackResult<FeedbackTicketUpdateBatch>> ticketUpdateBatch(
        std::vector<FeedbackTicketReference> references, bool includeAccount,
        base::CancelToken cancel = {});
    QCoro::Task<FeedbackResult<std::vector<FeedbackTicketUpdate>>> ticketUpdates(
        std::vector<FeedbackTicketReference> references, bool includeAccount,
        base::CancelToken cancel = {});
    // Nothing is sent for no message ids. `readAt` goes out in whole UTC seconds.
    QCoro::Task<FeedbackResult<void>> markRead(std::int64_t ticketID,
                                              std::optional<std::string> accessToken,
                                              std::vector<std::int64_t> messageIDs, double readAt,
                                              bool includeAccount, base::CancelToken cancel = {});

    // When a 429 answer allows the next attempt: Retry-After in seconds (at least 1) or as an
    // HTTP date after now, else 60 s; never more than a day after now.
    static double retryDate(const base::HttpHeaders& headers, double now);
    // The service's message in an error body: "detail" or "message" text, or the "msg" texts
    // of a "detail" list joined by blanks.
    static std::optional<std::string> errorMessage(std::string_view body);
    // The outcome of a transfer failure: offline, cancelled or unknown with a fixed text.
    static FeedbackFailure failureOf(const base::HttpFailure& failure);

private:
    struct Call;
    QCoro::Task<FeedbackResult<base::HttpResponse>> perform(Call call);

    FeedbackConfiguration m_configuration;
    FeedbackTransport& m_transport;
    const base::Clock& m_clock;
    double m_timeout;
};

}  // namespace tessora::feedback
