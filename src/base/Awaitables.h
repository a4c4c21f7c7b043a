#pragma once
// What our QCoro coroutines co_await besides Qt's own: `co_await hopTo(queue)` moves the rest of
// the coroutine onto a queue, `if (!co_await delay(2.0, token)) co_return;` waits on the main loop
// and comes back early with false once the token is cancelled. Thread: any coroutine; delay()
// resumes on the Qt main thread, delay(scheduler, …) on that scheduler. Nothing fails; an awaiter owns its timer and registration.

#include <coroutine>
#include <memory>
#include <utility>

#include "base/CancelToken.h"
#include "base/Executor.h"

namespace tessora::base {

class Scheduler;

// Resumes the coroutine on `executor`; already there, it goes on without a round trip. A QCoro
// Task is not thread-safe and resumes whoever awaits it on the thread it ends on, so hop back
// (hopTo(mainQueue)) before co_return and before touching main-thread state. A stopped queue
// never resumes the coroutine.
class HopAwaiter {
public:
    explicit HopAwaiter(Executor& executor) : m_executor(executor) {}

    bool await_ready() const noexcept { return m_executor.isCurrent(); }
    void await_suspend(std::coroutine_handle<> waiting) const {
        // The executor may resume it before post() returns; nothing touches this afterwards.
        m_executor.post([waiting] { waiting.resume(); });
    }
    void await_resume() const noexcept {}

private:
    Executor& m_executor;
};

inline HopAwaiter hopTo(Executor& executor) { return HopAwaiter(executor); }

// Waits `seconds` on the main loop, or on a Scheduler (below). co_await gives true when the time
// is up and false when the token was cancelled first; a token cancelled already gives false at once, without suspending.
//
// The shape to copy for awaiting any completion: the awaiter owns a State that the completing
// side reaches only through a weak_ptr; every completion is marshalled to the main thread, the
// first one wins and resumes; the destructor drops the CancelRegistration (waiting out a
// callback in flight) and the timer, so nothing fires into a finished co_await.
class DelayAwaiter {
public:
    // `scheduler` null: a timer on the main loop.
    DelayAwaiter(double seconds, CancelToken token, Scheduler* scheduler = nullptr);
    ~DelayAwaiter();

    // Movable only before it is awaited (g++ moves it into the coroutine frame).
    DelayAwaiter(DelayAwaiter&&) noexcept = default;
    DelayAwaiter& operator=(DelayAwaiter&&) = delete;

    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> waiting);
    bool await_resume() const noexcept;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

inline DelayAwaiter delay(double seconds, CancelToken token = {}) {
    return DelayAwaiter(seconds, std::move(token));
}

// On a Scheduler, both the time-up and the cancellation arrive as its tasks, so the coroutine
// resumes there; tests pass a ManualScheduler and the wait ends as they advance it. The
// scheduler must outlive the wait.
inline DelayAwaiter delay(Scheduler& scheduler, double seconds, CancelToken token = {}) {
    return DelayAwaiter(seconds, std::move(token), &scheduler);
}

}  // namespace tessora::base
