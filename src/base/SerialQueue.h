#pragma once
// A labelled worker thread that runs tasks one at a time, in the order they were posted; each
// media component owns one (label "software.ombrelon.tessora.pipeline") and touches its state
// only there. Thread: post/sync/after from any thread, stop and destruction by the owner.
// stop() runs what was already posted, drops delayed tasks, then joins. Creating the thread fails
// only as std::thread does (std::system_error). Tasks must not throw; the queue owns them.

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/CancelToken.h"
#include "base/Scheduler.h"

namespace tessora::base {

class SerialQueue final : public Scheduler {
public:
    explicit SerialQueue(std::string label);
    // stop(). From a task on this queue it cannot join itself: the thread is let go and ends
    // once that task returns.
    ~SerialQueue() override;

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> task) override;
    bool isCurrent() const override;
    const std::string& label() const override;

    void async(std::function<void()> task) { post(std::move(task)); }

    // Runs `task` on the queue and waits for it; from the queue itself it runs inline. Returns
    // false, without running it, once the queue is stopping. An exception from the task comes
    // out here. Never call it while the queue waits for the calling thread.
    bool sync(const std::function<void()>& task);

    // Runs `task` once, `seconds` from now, and no later than `leeway` after that: tasks whose
    // windows overlap share one wake-up. Due tasks run in due order, then in the order they were
    // scheduled, behind the tasks already posted when the queue picks them up. Cancelling the
    // token before the task starts keeps it from running; on this queue's thread that is certain,
    // from elsewhere the task may just be starting. The closure is released when due or at stop.
    CancelToken after(double seconds, std::function<void()> task, double leeway = 0) override;

    // Refuses new tasks, drops delayed ones, runs those already posted and joins the thread.
    // Nothing runs after it returns. Safe to call twice. From a task on this queue it cannot
    // wait: it drops the posted tasks too, and the thread ends after the current task.
    void stop();

private:
    struct Core;
    std::shared_ptr<Core> m_core;  // shared with the thread, so a queue freed from its own task
    std::thread m_thread;          // leaves the thread something valid to finish on
};

}  // namespace tessora::base
