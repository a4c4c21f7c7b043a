#pragma once
// The deadlines of all switches on one labelled queue,
// "software.ombrelon.tessora.zudadavizer.fristen". geteilt() hands out the one instance while
// anyone holds it and makes a new one after the last holder let go.
// Thread: plane from any thread; tasks run on the queue. Stopping drops pending deadlines.

#include <memory>

#include "NorvKamera/interpreter/FristPlaner.h"
#include "base/SerialQueue.h"

namespace tessora {

class FristenQueue final : public FristPlaner {
public:
    FristenQueue();
    ~FristenQueue() override;

    static std::shared_ptr<FristenQueue> geteilt();

    void plane(double sekunden, std::function<void()> aufgabe) override;

private:
    base::SerialQueue m_queue;
};

}  // namespace tessora
