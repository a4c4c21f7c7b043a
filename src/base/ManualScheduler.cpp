/*
 * Keeps posted tasks in a queue and delayed ones in an unsorted list, and runs them on the
 * caller's stack. pump() does the choosing and running; advance() only steps the shared clock from
 * one due time to the next and calls pump() at each stop. A cancelled entry stays in the list
 * until pump() erases it, so the queries skip such entries themselves. Nothing is locked.
 */
#include "base/ManualScheduler.h"

#include <algorithm>

namespace tessora::base {

ManualScheduler::ManualScheduler(ManualClock& clock, std::string label)
    : m_clock(clock), m_label(std::move(label)), m_thread(std::this_thread::get_id()) {}

void ManualScheduler::post(std::function<void()> task) { m_posted.push_back(std::move(task)); }

bool ManualScheduler::isCurrent() const { return std::this_thread::get_id() == m_thread; }

CancelToken ManualScheduler::after(double seconds, std::function<void()> task, double /*leeway*/) {
    CancelToken token;
    // A negative delay becomes due now rather than in the past, so it cannot overtake a task that
    // was already due now.
    m_delayed.push_back(
        {m_clock.monotonicSeconds() + std::max(seconds, 0.0), m_order++, token, std::move(task)});
    return token;
}

std::size_t ManualScheduler::pump() {
    std::size_t ran = 0;
    for (;;) {
        if (!m_posted.empty()) {
            // The task leaves the queue before it runs, since it may call post() and change the
            // queue.
            auto task = std::move(m_posted.front());
            m_posted.pop_front();
            task();
            ++ran;
            // Starting over lets posted work, including what this task just posted, go before any
            // delayed task.
            continue;
        }
        std::erase_if(m_delayed, [](const Delayed& d) { return d.token.isCancelled(); });
        const double now = m_clock.monotonicSeconds();
        auto due = std::min_element(m_delayed.begin(), m_delayed.end(),
                                    [](const Delayed& a, const Delayed& b) {
                                        return a.due != b.due ? a.due < b.due : a.order < b.order;
                                    });
        if (due == m_delayed.end() || due->due > now) return ran;
        auto task = std::move(due->task);
        // Erased before the call, because the task may call after(), which can reallocate the list
        // and invalidate the iterator.
        m_delayed.erase(due);
        task();
        ++ran;
    }
}

std::size_t ManualScheduler::advance(double seconds) {
    // The end is fixed before any task runs. From 10 with 5 seconds, tasks due at 12 and 15 run at
    // those times and one due at 15.5 stays.
    const double end = m_clock.monotonicSeconds() + seconds;
    std::size_t ran = pump();
    for (;;) {
        const double next = nextDue();
        if (next < 0 || next > end) break;
        m_clock.advance(std::max(next - m_clock.monotonicSeconds(), 0.0));
        ran += pump();
    }
    // Not positive when a task has itself moved the clock to the end or beyond.
    const double rest = end - m_clock.monotonicSeconds();
    if (rest > 0) m_clock.advance(rest);
    return ran + pump();
}

double ManualScheduler::nextDue() const {
    double next = -1;
    for (const Delayed& d : m_delayed) {
        if (d.token.isCancelled()) continue;
        if (next < 0 || d.due < next) next = d.due;
    }
    return next;
}

std::size_t ManualScheduler::pendingDelayed() const {
    return static_cast<std::size_t>(std::count_if(
        m_delayed.begin(), m_delayed.end(), [](const Delayed& d) { return !d.token.isCancelled(); }));
}

}  // namespace tessora::base
