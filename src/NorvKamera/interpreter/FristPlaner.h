#pragma once
// Runs a task once after a delay: how the candidate switches arm their readiness deadlines.
// The application hands every switch the one FristenQueue; tests hand a planner whose
// deadlines they fire themselves.
// Thread: plane from any thread; the task runs wherever the planner runs it. Nothing fails.

#include <functional>

namespace tessora {

class FristPlaner {
public:
    virtual ~FristPlaner() = default;
    // The task holds what it needs weakly: a planner may keep it until the delay is over.
    virtual void plane(double sekunden, std::function<void()> aufgabe) = 0;
};

}  // namespace tessora
