#include "NorvFeedbackKit/CurlFeedbackTransport.h"

#include "base/HttpAwaitable.h"

namespace tessora::feedback {

CurlFeedbackTransport::CurlFeedbackTransport(base::HttpClient& client, base::Executor& mainQueue,
                                             std::filesystem::path caFile)
    : m_client(client), m_mainQueue(mainQueue), m_caFile(std::move(caFile)) {}

QCoro::Task<base::HttpResult> CurlFeedbackTransport::perform(base::HttpRequest request) {
    request.caFile = m_caFile;
    // A redirect would carry the token in the query and our headers to another host.
    request.followRedirects = false;
    request.maxBodyBytes = maxBodyBytes;
    co_return co_await base::HttpAwaitable(m_client, std::move(request), m_mainQueue);
}

}  // namespace tessora::feedback
