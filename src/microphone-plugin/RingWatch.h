#pragma once
// The watch over the microphone ring: attaches the ring once it exists, judges from the
// writer's heartbeat whether the application is alive, publishes or hides the device through
// `publish`, and follows a ring the application has created anew.
// Thread: the server's main loop (the watch timer), and once inside Initialize. Logs state
// changes only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "microphone-plugin/MicrophoneInput.h"

namespace tessora::microphone {

class RingWatch final {
public:
    // `continuousNowNs`: the heartbeat's clock (it counts suspend, as the writer's stamps do).
    RingWatch(MicrophoneInput& input, std::function<std::uint64_t()> continuousNowNs,
              std::function<void(bool published)> publish);

    // Empty: the user's own ring.
    void setRingName(std::string name) { m_ringName = std::move(name); }
    const std::string& ringName() const { return m_ringName; }

    void run();

    bool writerAlive() const { return m_writerAlive.load(std::memory_order_relaxed); }

private:
    void open(std::uint64_t now);
    void setWriterAlive(bool alive);
    void checkRecreated();

    MicrophoneInput& m_input;
    std::function<std::uint64_t()> m_continuousNowNs;
    std::function<void(bool)> m_publish;
    std::string m_ringName;

    std::atomic<bool> m_writerAlive{false};
    std::uint64_t m_lastHeartbeat = 0;  // 0: none
    std::uint32_t m_staleTicks = 0;
    int m_lastOpenError = 0;
};

}  // namespace tessora::microphone
