#pragma once
// The device queue: one loop thread on which the socket, the frame timer, the pull waits, the
// registry and the stream events all run, so frames, ticks and state changes are strictly
// ordered without locks. The extension runs it on a pw_main_loop; tests use a manual loop.
// Thread: every member is called on the loop's own thread only.

#include <cstdint>
#include <functional>

namespace tessora::camera {

class DeviceLoop {
public:
    using Handle = std::uint64_t;  // 0 is never a valid handle

    virtual ~DeviceLoop() = default;

    // The host clock, CLOCK_MONOTONIC in nanoseconds.
    virtual std::uint64_t nowNs() const = 0;

    // fire runs after delayNs (0: on the next loop turn), then every intervalNs (0: once).
    // A cancelled timer never fires again, even when cancelled from its own callback.
    virtual Handle addTimer(std::uint64_t delayNs, std::uint64_t intervalNs,
                            std::function<void()> fire) = 0;
    virtual void cancelTimer(Handle timer) = 0;

    // onEvent gets poll(2) events (POLLIN, POLLHUP, POLLERR) while fd is watched.
    virtual Handle addIo(int fd, std::function<void(std::uint32_t events)> onEvent) = 0;
    virtual void removeIo(Handle io) = 0;
};

}  // namespace tessora::camera
