#pragma once
// The feedback client's transport on base::HttpClient: the system's CAs or an injected CA
// file, no redirects, answers of at most 1 MiB. Thread: main; the client and the main queue
// must outlive every request.

#include <filesystem>

#include "NorvFeedbackKit/FeedbackTransport.h"

namespace tessora::base {
class Executor;
class HttpClient;
}  // namespace tessora::base

namespace tessora::feedback {

class CurlFeedbackTransport final : public FeedbackTransport {
public:
    static constexpr std::uint64_t maxBodyBytes = 1 << 20;

    CurlFeedbackTransport(base::HttpClient& client, base::Executor& mainQueue,
                          std::filesystem::path caFile = {});

    QCoro::Task<base::HttpResult> perform(base::HttpRequest request) override;

private:
    base::HttpClient& m_client;
    base::Executor& m_mainQueue;
    std::filesystem::path m_caFile;
};

}  // namespace tessora::feedback
