#pragma once
// A repeating timer on a queue: "check the camera every 3 s", "hand the stats over every 0.25 s".
// The owner makes it in start() of its component and destroys it (or cancels it) in stop().
// Thread: start/cancel from any thread; onFire runs on the queue. cancel() returns only when no
// fire is running elsewhere and none will begin. Nothing fails. The timer must not outlive its
// queue; it owns onFire and drops it when destroyed.

#include <functional>
#include <memory>

namespace tessora::base {

class MainQueue;
class SerialQueue;

class Timer {
public:
    struct Params {
        double interval = 1.0;  // seconds between fires, measured from start(), not from the
                                // last fire, so a slow onFire does not make the beat drift
        double leeway = 0.0;    // how late a fire may be, so the queue can share wake-ups
    };

    Timer(SerialQueue& queue, Params params, std::function<void()> onFire);
    Timer(MainQueue& queue, Params params, std::function<void()> onFire);
    // cancel(), then lets go of onFire.
    ~Timer();

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Arms the timer: the first fire comes one interval from now. While armed, starts the beat
    // again from now. A fire more than an interval late skips the beats it missed rather than
    // firing them all at once.
    void start();

    // Disarms it; start() may arm it again. Safe to call twice or before start(). On the queue
    // (also from inside onFire) no further fire happens. From another thread it waits for a
    // fire in progress to return, so onFire must never wait for the thread that cancels.
    void cancel();

    bool isRunning() const;

private:
    struct State;
    std::shared_ptr<State> m_state;  // shared with the fires queued on the queue
};

}  // namespace tessora::base
