#pragma once
// Carries a stream's frames and drops from the device's reader thread to the frame pipeline's
// queue. Latest wins: a frame still waiting when the next one comes is replaced and counted as a
// drop "zu spät", so the pipeline never works through a backlog. Thread: deliver/drop from the
// reader, setReceiver from the session queue; the receiver is called on the delivery queue.
// Nothing fails. Holds the receiver weakly; the queue must outlive the tasks it was given.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "NorvKamera/camera/CameraBackend.h"
#include "base/Executor.h"
#include "base/HandOff.h"

namespace tessora {

// What the capture hands its frames to: the frame pipeline. Called on the delivery queue.
class CaptureFrameReceiver {
public:
    virtual ~CaptureFrameReceiver() = default;
    virtual void frameArrived(CapturedFrame frame) = 0;
    virtual void frameDropped(const std::string& reason) = 0;
};

class FrameDelivery : public std::enable_shared_from_this<FrameDelivery> {
public:
    explicit FrameDelivery(base::Executor& queue) : m_queue(queue) {}

    FrameDelivery(const FrameDelivery&) = delete;
    FrameDelivery& operator=(const FrameDelivery&) = delete;

    void setReceiver(std::weak_ptr<CaptureFrameReceiver> receiver);

    // Events that feed this delivery, for CameraDevice::startStreaming.
    CameraStreamEvents events();

    void deliver(CapturedFrame frame);
    void drop(std::string reason);

private:
    // On the queue: the drops of replaced frames, then the waiting frame, if any.
    void handOver();
    std::shared_ptr<CaptureFrameReceiver> receiver();

    base::Executor& m_queue;
    base::HandOff<CapturedFrame> m_waiting;
    std::atomic<int> m_replaced{0};

    std::mutex sperre;
    std::weak_ptr<CaptureFrameReceiver> m_receiver;  // guarded by sperre
};

}  // namespace tessora
