#pragma once
// `HttpResult result = co_await HttpAwaitable(client, std::move(request), mainQueue);` sends the
// request and resumes the coroutine with its result on the executor given; the request's
// cancelToken ends it early as cancelled. Thread: await it on that executor's own thread. The
// client must outlive the await (its destructor delivers nothing, which would leave the
// coroutine suspended); a completion after the awaiter is gone reaches nothing.

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

#include "base/Executor.h"
#include "base/HttpClient.h"

namespace tessora::base {

class HttpAwaitable {
public:
    HttpAwaitable(HttpClient& client, HttpRequest request, Executor& resumeOn)
        : m_client(client), m_request(std::move(request)), m_resumeOn(resumeOn) {}
    // Movable until awaited: QCoro's await_transform hands it on by value.
    HttpAwaitable(HttpAwaitable&&) noexcept = default;
    HttpAwaitable& operator=(HttpAwaitable&&) = delete;

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiting) {
        m_state->waiting = waiting;
        // Runs on m_resumeOn, the awaiting coroutine's thread, so it cannot race the awaiter's
        // destruction; the lock keeps the state alive while the coroutine runs on from here.
        m_client.send(std::move(m_request), m_resumeOn,
                      [weak = std::weak_ptr<State>(m_state)](HttpResult result) {
                          if (const auto state = weak.lock()) {
                              state->result.emplace(std::move(result));
                              state->waiting.resume();
                          }
                      });
    }

    HttpResult await_resume() { return std::move(*m_state->result); }

private:
    struct State {
        std::coroutine_handle<> waiting;
        std::optional<HttpResult> result;
    };

    HttpClient& m_client;
    HttpRequest m_request;
    Executor& m_resumeOn;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace tessora::base
