#pragma once
// The Qt main thread as an Executor: models and views live there, and queues hand results back
// through it. Thread: construct and destroy on the main thread once QCoreApplication exists; it
// must outlive everyone posting to it. post/sync/after from any thread. Destroying it drops the
// tasks not yet run. Nothing here fails; sync() says false when its task was dropped.

#include <functional>
#include <memory>
#include <string>

#include "base/CancelToken.h"
#include "base/Scheduler.h"

class QObject;

namespace tessora::base {

class MainQueue final : public Scheduler {
public:
    MainQueue();
    ~MainQueue() override;

    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    void post(std::function<void()> task) override;
    bool isCurrent() const override;
    const std::string& label() const override;

    void async(std::function<void()> task) { post(std::move(task)); }

    // Runs `task` on the main thread and waits; on the main thread it runs inline. False when
    // the queue was destroyed before the task ran. An exception from the task comes out here.
    // The main thread must be running its event loop meanwhile (tests: drain() or waitFor).
    bool sync(const std::function<void()>& task);

    // Runs `task` once on the main thread `seconds` from now; a `leeway` of 5 % or more of the
    // delay lets Qt coalesce it (a coarse timer). Cancelling the token before it starts keeps it
    // from running; on the main thread that is certain.
    CancelToken after(double seconds, std::function<void()> task, double leeway = 0) override;

    // For tests: delivers every event posted to the main thread until now (tasks of every
    // MainQueue, coroutine hops, Qt's own); what those tasks post waits for the next drain().
    // Fires no timers. Main thread only.
    static void drain();

private:
    void arm(double seconds, CancelToken token, std::function<void()> task, double leeway);

    std::unique_ptr<QObject> m_context;  // receiver of our posted events; deleting it drops them
};

}  // namespace tessora::base
