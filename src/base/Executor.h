#pragma once
// Where work runs: a SerialQueue (its own labelled thread) or the MainQueue (the Qt event loop).
// Components that deliver results "on the caller's queue" take an Executor& and post to it.
// Thread: any; post() never runs the task inline.

#include <functional>
#include <string>

namespace tessora::base {

class Executor {
public:
    virtual ~Executor() = default;

    // Runs the task later, on this executor, after every task posted before it.
    virtual void post(std::function<void()> task) = 0;

    // True when the calling thread is the one this executor runs its tasks on.
    virtual bool isCurrent() const = 0;

    virtual const std::string& label() const = 0;

protected:
    // sync() for callers on another thread: posts the task and blocks until it ran. Rethrows
    // what the task threw; false when the executor dropped the task unrun (it was stopping).
    bool postAndWait(const std::function<void()>& task);
};

}  // namespace tessora::base
