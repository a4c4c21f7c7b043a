#pragma once
// Waiting in tests for something another thread, a child process or a daemon brings about: the
// condition is checked until it holds or the deadline passes, and between two checks `step` runs
// (a short sleep by default; a Qt test runs a slice of its main loop there, a queue test pumps
// its queue). The deadline is a generous bound for a broken test, never a measurement: a loaded
// two-core machine reaches the condition later, not never. Thread: the caller's.

#include <chrono>
#include <thread>

namespace tessora::test {

// The default step: sleeps a little, so a waiting test leaves the machine to the others.
struct Sleep {
    std::chrono::milliseconds interval{2};
    void operator()() const { std::this_thread::sleep_for(interval); }
};

// True once `condition` holds; false when it still did not at `deadline`.
template <class Condition, class Step = Sleep>
bool waitUntil(Condition&& condition, std::chrono::steady_clock::duration deadline,
               Step&& step = Step{}) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        step();
    }
    return true;
}

}  // namespace tessora::test
