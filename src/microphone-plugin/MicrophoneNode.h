#pragma once
// The published microphone as a PipeWire node: one output stream, F32 mono at 48000 Hz, whose
// process callback is the driver's IO cycle (zero time stamp, then the ring read) and whose
// frames follow the driver's clock trim through a ClockFollower. It exists exactly while the
// device is published.
// Thread: created, refreshed and destroyed on the daemon's main loop; the process callback runs
// on its data loop in real time (no allocation, no log, no lock but the driver's IO lock).
// create() returns null and sets a negative errno on failure. Owns its pw_stream.

#include <pipewire/pipewire.h>
#include <spa/node/io.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "microphone-plugin/ClockFollower.h"
#include "microphone-plugin/MicrophoneDriver.h"
#include "microphone-plugin/MissedCycles.h"

namespace tessora::microphone {

class MicrophoneNode final {
public:
    static std::unique_ptr<MicrophoneNode> create(pw_core* core, MicrophoneDriver& driver,
                                                  int& error);
    ~MicrophoneNode();
    MicrophoneNode(const MicrophoneNode&) = delete;
    MicrophoneNode& operator=(const MicrophoneNode&) = delete;

    // Every watch run: the status property.
    void refresh();

private:
    explicit MicrophoneNode(MicrophoneDriver& driver) : m_driver(driver) {}
    int connect(pw_core* core);
    void startIo();
    void stopIo();

    static void onDestroy(void* data) noexcept;
    static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                               const char* error) noexcept;
    static void onIoChanged(void* data, std::uint32_t id, void* area, std::uint32_t size) noexcept;
    static void onProcess(void* data) noexcept;
    void process();

    static const pw_stream_events events;

    MicrophoneDriver& m_driver;
    pw_stream* m_stream = nullptr;
    spa_hook m_listener{};

    // Main loop only.
    bool m_ioStarted = false;

    // Set on the main loop, read by the process callback.
    std::atomic<bool> m_running{false};
    std::atomic<spa_io_position*> m_position{nullptr};

    // The node's running frame count, the cycles' sample time: reset at StartIO, advanced by
    // the process callback by each cycle's frames and by the frames of cycles that went by
    // without a read (m_missed).
    std::atomic<std::uint64_t> m_frames{0};
    MissedCycles m_missed;
    // Process callback only; reset at StartIO while no cycle runs.
    ClockFollower m_follower;
};

}  // namespace tessora::microphone
