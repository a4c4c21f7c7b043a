#pragma once
// Shared cancellation for a piece of work: whoever started it keeps a copy and cancels, the work
// checks isCancelled() or registers a callback. Used by coroutines, delayed queue tasks and
// timers. Thread: any; copies share one state. Cancelling cannot fail and cannot be undone: to
// run again, make a new token. A registration owns its callback and unregisters when destroyed.

#include <functional>
#include <memory>
#include <stop_token>

namespace tessora::base {

// Keeps a callback registered with a CancelToken. Destroying or reset() unregisters it; if the
// callback is running on another thread at that moment, this waits until it has returned, so
// nothing it captured is used afterwards. Destroying it from inside the callback does not wait.
class CancelRegistration {
public:
    CancelRegistration() = default;
    CancelRegistration(CancelRegistration&&) noexcept = default;
    CancelRegistration& operator=(CancelRegistration&&) noexcept = default;

    void reset() { m_callback.reset(); }
    bool isRegistered() const { return m_callback != nullptr; }

private:
    friend class CancelToken;
    using Callback = std::stop_callback<std::function<void()>>;
    explicit CancelRegistration(std::unique_ptr<Callback> callback)
        : m_callback(std::move(callback)) {}

    std::unique_ptr<Callback> m_callback;
};

class CancelToken {
public:
    // A fresh state that nobody has cancelled yet.
    CancelToken() = default;

    // Cancels every copy. Registered callbacks run once, on this thread, before cancel()
    // returns; a second cancel() does nothing.
    void cancel() { m_source.request_stop(); }

    bool isCancelled() const { return m_source.stop_requested(); }

    // Runs `callback` once when the token is cancelled; right now, on this thread, when it
    // already is. The callback must not throw (it runs inside whoever calls cancel()).
    [[nodiscard]] CancelRegistration whenCancelled(std::function<void()> callback) const;

private:
    std::stop_source m_source;
};

}  // namespace tessora::base
