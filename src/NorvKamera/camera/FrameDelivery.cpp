/*
 * Carries frames across threads through a single waiting place: deliver() fills it and posts a
 * task, and handOver() empties it later on the queue. Drops take the same queue, so the receiver
 * sees both from one thread. The stream's callbacks hold the delivery weakly and do nothing once
 * it is gone, while a posted task keeps it alive until it has run.
 */
#include "NorvKamera/camera/FrameDelivery.h"

#include <utility>

namespace tessora {

namespace {
constexpr const char* lateReason = "zu spät";
}

void FrameDelivery::setReceiver(std::weak_ptr<CaptureFrameReceiver> receiver) {
    std::lock_guard lock(sperre);
    m_receiver = std::move(receiver);
}

std::shared_ptr<CaptureFrameReceiver> FrameDelivery::receiver() {
    std::lock_guard lock(sperre);
    return m_receiver.lock();
}

CameraStreamEvents FrameDelivery::events() {
    std::weak_ptr<FrameDelivery> weak = weak_from_this();
    return {
        .onFrame =
            [weak](CapturedFrame frame) {
                if (auto self = weak.lock()) self->deliver(std::move(frame));
            },
        .onDrop =
            [weak](std::string reason) {
                if (auto self = weak.lock()) self->drop(std::move(reason));
            },
    };
}

void FrameDelivery::deliver(CapturedFrame frame) {
    if (auto replaced = m_waiting.exchange(std::move(frame))) {
        // counted here and reported before the frame that replaced it
        m_replaced.fetch_add(1);
        if (replaced->onTaken) replaced->onTaken();
    }
    m_queue.post([self = shared_from_this()] { self->handOver(); });
}

void FrameDelivery::drop(std::string reason) {
    m_queue.post([self = shared_from_this(), reason = std::move(reason)] {
        if (auto target = self->receiver()) target->frameDropped(reason);
    });
}

void FrameDelivery::handOver() {
    auto target = receiver();
    // Three frames delivered before the queue runs leave a count of 2 and three tasks: the first
    // reports two drops and takes the newest frame, the others find nothing.
    for (int late = m_replaced.exchange(0); late > 0; --late) {
        if (target) target->frameDropped(lateReason);
    }
    auto frame = m_waiting.take();
    if (!frame) return;
    // Cleared as it is called, so the frame passed on cannot fire it again.
    if (frame->onTaken) std::exchange(frame->onTaken, nullptr)();
    if (target) target->frameArrived(std::move(*frame));
}

}  // namespace tessora
