#pragma once
// Keeps privacy pictures flowing while the camera is stopped: fires at once and then once per
// output frame. The frame pipeline owns one and starts or stops it on setTicking. Thread:
// pipeline queue for start and stop; onTick runs there. Nothing fails. The rate is taken at
// start; a changed output rate counts from the next start.

#include <cstdint>
#include <functional>
#include <memory>

#include "base/SerialQueue.h"
#include "base/Timer.h"

namespace tessora {

class PrivacyTicker {
public:
    explicit PrivacyTicker(base::SerialQueue& queue) : m_queue(queue) {}

    PrivacyTicker(const PrivacyTicker&) = delete;
    PrivacyTicker& operator=(const PrivacyTicker&) = delete;

    // Nothing when already running; framesPerSecond 0 or less fires once a second.
    void start(std::int64_t framesPerSecond, std::function<void()> onTick);
    void stop();
    bool isRunning() const { return m_timer != nullptr; }

private:
    base::SerialQueue& m_queue;
    std::unique_ptr<base::Timer> m_timer;
};

}  // namespace tessora
