#pragma once
// The sink stream: the app's frames, pulled one at a time from the admitted client and handed to
// the device's relay. A pull waits for the next frame message (5 ms, 50 ms after 20 misses); a
// frame ends the wait at once. Every start, stop and loss of the client bumps the generation, so
// a pull or result of an older one ends at its next step. Each frame's slot is released after
// its relay, and at once when nobody pulls it.
// Thread: the device loop (DeviceLoop).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "camera-extension/DeviceLoop.h"
#include "camera-extension/SourceOutput.h"
#include "camera-extension/protocol/CameraProtocol.h"

namespace tessora::camera {

// One frame message with the slots it points into; the slots stay mapped while it lives. The
// sender has checked the slot index and the size against the slots' layout.
struct SinkFrame {
    std::shared_ptr<const FrameSlotReader> slots;
    FrameMessage message;

    BgraFrame picture() const;
};

struct SinkPullTiming {
    std::uint64_t waitNs = 5'000'000;
    std::uint64_t slowWaitNs = 50'000'000;
    std::int64_t missesBeforeSlowing = 20;
};

class KameraSinkStream {
public:
    using ClientId = std::uint64_t;

    // onSample relays a frame; onRelease hands a slot back to the client that sent it.
    KameraSinkStream(DeviceLoop& loop, std::function<void(const BgraFrame&)> onSample,
                     std::function<void(ClientId, int slot)> onRelease, SinkPullTiming timing = {});
    ~KameraSinkStream();
    KameraSinkStream(const KameraSinkStream&) = delete;
    KameraSinkStream& operator=(const KameraSinkStream&) = delete;

    // The admitted client that asks to start; pulled from only from the next start on.
    void admit(ClientId client);
    void start();
    void stop();
    // Any client went away; only the stored one stops the stream.
    void clientLost(ClientId client);
    // A frame message from a client: taken when a pull of the current generation waits for one
    // from it, otherwise released at once.
    void offer(ClientId from, const SinkFrame& frame);

    bool running() const { return m_running; }
    std::int64_t generation() const { return m_generation; }
    std::int64_t idleMisses() const { return m_idleMisses; }
    std::optional<ClientId> client() const { return m_client; }
    bool waiting() const { return m_wait.has_value(); }

private:
    void pull(std::int64_t generation);
    void waitTimedOut(std::uint64_t serial, std::int64_t generation);
    void finish(std::int64_t generation, const SinkFrame* frame, ClientId from);

    struct Wait {
        std::int64_t generation = 0;
        std::uint64_t serial = 0;
        DeviceLoop::Handle timer = 0;
    };

    DeviceLoop& m_loop;
    std::function<void(const BgraFrame&)> m_onSample;
    std::function<void(ClientId, int)> m_onRelease;
    SinkPullTiming m_timing;

    std::optional<ClientId> m_client;
    bool m_running = false;
    std::int64_t m_generation = 0;
    std::int64_t m_idleMisses = 0;
    std::optional<Wait> m_wait;  // the newest pull's wait; older ones end at their time-out
    std::uint64_t m_waitSerial = 0;
    std::map<std::uint64_t, DeviceLoop::Handle> m_armed;  // every wait's timer, by serial
};

}  // namespace tessora::camera
