#pragma once
// A feedback transport that answers from a script, in order, and keeps every request it was
// given; a request beyond the script fails as offline.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "FinishTask.h"
#include "NorvFeedbackKit/FeedbackTransport.h"

namespace tessora::feedback::test {

using tessora::test::finish;

class ScriptedTransport final : public FeedbackTransport {
public:
    void answer(int status, std::string body = {}, base::HttpHeaders headers = {}) {
        base::HttpResponse response;
        response.status = status;
        response.body = base::toBytes(body);
        response.headers = std::move(headers);
        m_script.push_back(std::move(response));
    }
    void fail(base::HttpError error) {
        m_script.push_back(base::unexpected(base::HttpFailure{.error = error, .target = "x"}));
    }

    QCoro::Task<base::HttpResult> perform(base::HttpRequest request) override {
        requests.push_back(std::move(request));
        if (m_script.empty()) {
            co_return base::unexpected(base::HttpFailure{.error = base::HttpError::offline, .target = "x"});
        }
        base::HttpResult next = std::move(m_script.front());
        m_script.pop_front();
        co_return next;
    }

    std::vector<base::HttpRequest> requests;

private:
    std::deque<base::HttpResult> m_script;
};

}  // namespace tessora::feedback::test
