#pragma once
// The producing thread of a made-up camera (test pattern, file): a labelled queue
// "software.ombrelon.tessora.capture" running one loop, which sleeps until a frame is due or
// waits until the consumer took the previous frame, and ends as soon as stop() is asked.
// Thread: start/stop on the session queue, the waits on the loop, taken() from any thread.
// Nothing fails. The signal state is shared, so a taken() after the thread ended is harmless.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "base/SerialQueue.h"

namespace tessora {

class StreamThread {
public:
    StreamThread() = default;
    ~StreamThread() { stop(); }

    StreamThread(const StreamThread&) = delete;
    StreamThread& operator=(const StreamThread&) = delete;

    void start(std::function<void()> loop);
    // Asks the loop to end and joins it; safe to call twice.
    void stop();
    bool isRunning() const { return m_queue != nullptr; }

    // On the loop: false once stop was asked, else after sleeping until `monotonicSeconds`.
    bool sleepUntil(double monotonicSeconds);
    // On the loop: false once stop was asked, else once the last frame marked as handed out was
    // taken.
    bool waitUntilTaken();
    // On the loop: a frame goes out now; its onTaken is the function returned.
    std::function<void()> handOut();
    bool stopping() const;

private:
    struct Signal {
        std::mutex sperre;
        std::condition_variable changed;
        bool stop = false;
        bool taken = true;
    };

    std::shared_ptr<Signal> m_signal = std::make_shared<Signal>();
    std::unique_ptr<base::SerialQueue> m_queue;
};

}  // namespace tessora
