#pragma once
// An Executor that can also run a task later: retries, back-off and time-outs of components that
// live on a queue take a Scheduler& so tests can drive them with a ManualScheduler.
// Thread: any; after() never runs the task inline.

#include <functional>

#include "base/CancelToken.h"
#include "base/Executor.h"

namespace tessora::base {

class Scheduler : public Executor {
public:
    // Runs `task` once on this executor `seconds` from now (leeway: how much later is fine).
    // Cancelling the token before the task starts keeps it from running.
    virtual CancelToken after(double seconds, std::function<void()> task, double leeway = 0) = 0;
};

}  // namespace tessora::base
