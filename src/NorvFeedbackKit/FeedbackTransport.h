#pragma once
// Performs one request of the feedback client and hands back the transfer's result; the client
// judges statuses and bodies. The program uses CurlFeedbackTransport; tests script one.
// Thread: main (the task resumes there).

#include <QCoroTask>

#include "base/HttpRequest.h"
#include "base/HttpResponse.h"

namespace tessora::feedback {

class FeedbackTransport {
public:
    virtual ~FeedbackTransport() = default;

    virtual QCoro::Task<base::HttpResult> perform(base::HttpRequest request) = 0;
};

}  // namespace tessora::feedback
