/*
 * Drives a repeating callback by scheduling one delayed task at a time on a queue. Each fire first
 * schedules its successor from an absolute due time, then runs the callback without holding the
 * lock. The state is shared between the timer and the fires in progress, while queued tasks hold
 * it weakly and so do not keep a destroyed timer's state alive. A generation number, raised by
 * every start and cancel, turns tasks from earlier rounds into no-ops.
 */
#include "base/Timer.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "base/CancelToken.h"
#include "base/MainQueue.h"
#include "base/SerialQueue.h"

namespace tessora::base {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Below this a repeating timer would only keep its queue busy.
constexpr double minimumInterval = 0.001;

}  // namespace

struct Timer::State {
    using Schedule =
        std::function<CancelToken(double seconds, double leeway, std::function<void()> fire)>;

    State(Schedule scheduleOn, Params timerParams, std::function<void()> fire)
        : schedule(std::move(scheduleOn)),
          params(timerParams),
          onFire(std::make_shared<const std::function<void()>>(std::move(fire))) {
        assert(params.interval > 0);
        // With asserts compiled out, an interval of 0 or less becomes 1 ms here. That also keeps
        // beat above zero, which fire() divides by.
        params.interval = std::max(params.interval, minimumInterval);
        // Later than a whole beat would only ever skip beats.
        params.leeway = std::clamp(params.leeway, 0.0, params.interval);
        beat = std::chrono::duration_cast<SteadyClock::duration>(
            std::chrono::duration<double>(params.interval));
    }

    void arm();   // sperre held
    static void fire(const std::shared_ptr<State>& state, std::uint64_t generation);

    const Schedule schedule;
    Params params;
    SteadyClock::duration beat{};

    std::mutex sperre;
    std::condition_variable fireReturned;
    // Copied out before each call, so the timer may be destroyed from inside onFire.
    std::shared_ptr<const std::function<void()>> onFire;
    bool armed = false;
    std::uint64_t generation = 0;  // fires queued for an older start() or a cancel() do nothing
    CancelToken pending;
    SteadyClock::time_point nextDue;
    bool firing = false;
    std::thread::id firingThread;
    std::weak_ptr<State> self;
};

// Needs nextDue set. The schedule function must not run the closure inline, because fire() takes
// the lock the caller already holds.
void Timer::State::arm() {
    const auto now = SteadyClock::now();
    const double delay = std::chrono::duration<double>(nextDue - now).count();
    pending = schedule(delay, params.leeway, [weak = self, generation = generation] {
        if (auto state = weak.lock()) fire(state, generation);
    });
}

void Timer::State::fire(const std::shared_ptr<State>& state, std::uint64_t generation) {
    std::shared_ptr<const std::function<void()>> callback;
    {
        std::lock_guard lock(state->sperre);
        // Cancelling the token cannot stop a task that has already begun and is waiting for the
        // lock. The generation catches it, even when a new start() has set armed again.
        if (!state->armed || state->generation != generation || !state->onFire) return;
        const auto now = SteadyClock::now();
        state->nextDue += state->beat;
        if (state->nextDue <= now) {
            // Skips to the first beat after now while keeping the phase. With a 1 s beat due at
            // 10.0 and now at 12.5, nextDue is 11.0, missed is 1 + 1 = 2, and the next fire is due
            // at 13.0.
            const auto missed = (now - state->nextDue) / state->beat + 1;
            state->nextDue += missed * state->beat;
        }
        // Queued before onFire runs, so the beat does not depend on how long it takes.
        state->arm();
        // Set under the same lock as the check above, so cancel() either stops this fire or sees
        // it running and waits.
        state->firing = true;
        state->firingThread = std::this_thread::get_id();
        callback = state->onFire;
    }
    // Called unlocked, so onFire may itself call start(), cancel() or isRunning(). An empty
    // function is skipped, as calling one would throw.
    if (*callback) (*callback)();
    {
        std::lock_guard lock(state->sperre);
        state->firing = false;
    }
    state->fireReturned.notify_all();
}

Timer::Timer(SerialQueue& queue, Params params, std::function<void()> onFire)
    : m_state(std::make_shared<State>(
          [&queue](double seconds, double leeway, std::function<void()> fire) {
              return queue.after(seconds, std::move(fire), leeway);
          },
          params, std::move(onFire))) {
    // The weak reference can be set only once the shared_ptr exists. Without it every queued fire
    // would find no state and do nothing.
    m_state->self = m_state;
}

Timer::Timer(MainQueue& queue, Params params, std::function<void()> onFire)
    : m_state(std::make_shared<State>(
          [&queue](double seconds, double leeway, std::function<void()> fire) {
              return queue.after(seconds, std::move(fire), leeway);
          },
          params, std::move(onFire))) {
    m_state->self = m_state;
}

Timer::~Timer() {
    cancel();
    std::lock_guard lock(m_state->sperre);
    m_state->onFire.reset();
}

void Timer::start() {
    std::lock_guard lock(m_state->sperre);
    m_state->pending.cancel();
    m_state->armed = true;
    ++m_state->generation;
    // The phase restarts here; later due times are whole beats from this moment.
    m_state->nextDue = SteadyClock::now() + m_state->beat;
    m_state->arm();
}

void Timer::cancel() {
    std::unique_lock lock(m_state->sperre);
    m_state->pending.cancel();
    m_state->armed = false;
    ++m_state->generation;
    // Inside onFire the wait would be for the calling thread itself and would never end.
    if (m_state->firingThread != std::this_thread::get_id()) {
        m_state->fireReturned.wait(lock, [&] { return !m_state->firing; });
    }
}

bool Timer::isRunning() const {
    std::lock_guard lock(m_state->sperre);
    return m_state->armed;
}

}  // namespace tessora::base
