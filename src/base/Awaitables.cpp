#include "base/Awaitables.h"

#include "base/Scheduler.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace tessora::base {

namespace {

bool onMainThread() {
    auto* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

template <class F>
void postToMain(F&& task) {
    auto* app = QCoreApplication::instance();
    assert(app != nullptr && "delay() needs a QCoreApplication");
    if (app != nullptr) QMetaObject::invokeMethod(app, std::forward<F>(task), Qt::QueuedConnection);
}

// Rounded up: the wait is never shorter than asked.
int toMilliseconds(double seconds) {
    const double ms = std::ceil(std::max(seconds, 0.0) * 1000.0);
    return static_cast<int>(std::min(ms, double(std::numeric_limits<int>::max())));
}

}  // namespace

// Everything but the token is touched on the main thread only.
struct DelayAwaiter::State {
    State(double delaySeconds, CancelToken cancelToken, Scheduler* on)
        : seconds(delaySeconds), token(std::move(cancelToken)), scheduler(on) {}

    static void arm(const std::shared_ptr<State>& state);
    static void armOnScheduler(const std::shared_ptr<State>& state);
    static void finish(const std::weak_ptr<State>& weak, bool timeUp);

    const double seconds;
    const CancelToken token;
    Scheduler* const scheduler;
    std::coroutine_handle<> waiting;
    bool finished = false;
    bool elapsed = false;
    std::unique_ptr<QTimer> timer;
    // The scheduler's task for the time-up.
    CancelToken scheduled;
    CancelRegistration registration;
};

void DelayAwaiter::State::arm(const std::shared_ptr<State>& state) {
    const std::weak_ptr<State> weak = state;
    state->timer = std::make_unique<QTimer>();
    state->timer->setSingleShot(true);
    state->timer->setTimerType(Qt::PreciseTimer);
    // Both completions go through a posted event rather than resuming inside the timer's signal
    // or inside cancel(): the coroutine's next steps then never run within Qt's or the canceller's
    // stack, and the timer can be deleted outright.
    QObject::connect(state->timer.get(), &QTimer::timeout, state->timer.get(),
                     [weak] { postToMain([weak] { finish(weak, true); }); });
    state->timer->start(toMilliseconds(state->seconds));
    state->registration =
        state->token.whenCancelled([weak] { postToMain([weak] { finish(weak, false); }); });
}

void DelayAwaiter::State::armOnScheduler(const std::shared_ptr<State>& state) {
    const std::weak_ptr<State> weak = state;
    state->scheduled = state->scheduler->after(std::max(state->seconds, 0.0),
                                               [weak] { finish(weak, true); });
    // As above: never resume inside cancel().
    Scheduler* scheduler = state->scheduler;
    state->registration = state->token.whenCancelled(
        [weak, scheduler] { scheduler->post([weak] { finish(weak, false); }); });
}

void DelayAwaiter::State::finish(const std::weak_ptr<State>& weak, bool timeUp) {
    const auto state = weak.lock();
    if (!state || state->finished) return;  // the other completion came first
    state->finished = true;
    state->elapsed = timeUp;
    if (state->timer) state->timer->stop();
    state->scheduled.cancel();
    state->waiting.resume();
}

DelayAwaiter::DelayAwaiter(double seconds, CancelToken token, Scheduler* scheduler)
    : m_state(std::make_shared<State>(seconds, std::move(token), scheduler)) {}

DelayAwaiter::~DelayAwaiter() {
    if (!m_state) return;  // moved from
    // Runs right after resuming; whatever completion is still queued finds the State gone or
    // finished.
    m_state->registration.reset();
    m_state->timer.reset();
    m_state->scheduled.cancel();
}

bool DelayAwaiter::await_ready() const noexcept {
    if (!m_state->token.isCancelled()) return false;
    m_state->finished = true;
    m_state->elapsed = false;
    return true;
}

void DelayAwaiter::await_suspend(std::coroutine_handle<> waiting) {
    m_state->waiting = waiting;
    if (m_state->scheduler != nullptr) {
        State::armOnScheduler(m_state);
    } else if (onMainThread()) {
        State::arm(m_state);
    } else {
        // A QTimer starts only on its own thread; the awaiter keeps the State alive meanwhile.
        postToMain([weak = std::weak_ptr<State>(m_state)] {
            if (auto state = weak.lock()) State::arm(state);
        });
    }
}

bool DelayAwaiter::await_resume() const noexcept { return m_state->elapsed; }

}  // namespace tessora::base
