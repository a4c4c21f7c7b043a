#include "NorvKamera/interpreter/FristenQueue.h"

#include <mutex>

namespace tessora {

FristenQueue::FristenQueue() : m_queue("software.ombrelon.tessora.zudadavizer.fristen") {}

FristenQueue::~FristenQueue() { m_queue.stop(); }

std::shared_ptr<FristenQueue> FristenQueue::geteilt() {
    static std::mutex sperre;
    static std::weak_ptr<FristenQueue> einzige;
    std::lock_guard lock(sperre);
    std::shared_ptr<FristenQueue> queue = einzige.lock();
    if (!queue) {
        queue = std::make_shared<FristenQueue>();
        einzige = queue;
    }
    return queue;
}

void FristenQueue::plane(double sekunden, std::function<void()> aufgabe) {
    // Deadlines are not cancelled: the tasks hold their switch and engine weakly and check them.
    m_queue.after(sekunden, std::move(aufgabe));
}

}  // namespace tessora
