#pragma once
// A Scheduler for tests: nothing runs until the test calls pump(). Posted tasks run in order;
// delayed tasks come due as the ManualClock it reads (monotonic seconds) is advanced, and run in
// due order, then in the order they were scheduled. Thread: the test's thread; every call,
// including the tasks, happens there, so isCurrent() is true on it.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/HostClock.h"
#include "base/Scheduler.h"

namespace tessora::base {

class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(ManualClock& clock, std::string label = "manual");

    void post(std::function<void()> task) override;
    bool isCurrent() const override;
    const std::string& label() const override { return m_label; }
    CancelToken after(double seconds, std::function<void()> task, double leeway = 0) override;

    // Runs posted tasks and every delayed task due by now, including what they post and what
    // comes due meanwhile, until nothing is left to run now. Returns how many tasks ran.
    std::size_t pump();
    // Advances the clock to each due time in turn up to `seconds` from now, pumping at every
    // step, so tasks see the clock at their own due time.
    std::size_t advance(double seconds);

    // The due time of the earliest live delayed task, or a negative value when there is none.
    double nextDue() const;
    std::size_t pendingDelayed() const;

private:
    struct Delayed {
        double due;
        std::uint64_t order;
        CancelToken token;
        std::function<void()> task;
    };

    ManualClock& m_clock;
    std::string m_label;
    std::thread::id m_thread;
    std::deque<std::function<void()>> m_posted;
    std::vector<Delayed> m_delayed;
    std::uint64_t m_order = 0;
};

}  // namespace tessora::base
