#pragma once
// The device loop on a pw_main_loop, with the one PipeWire connection (context and core) that
// the source stream and the registry share. SIGTERM and SIGINT end run() cleanly; so does the
// daemon going away. Thread: the thread that calls create() and run() (main); every member runs
// there. create() fails with a PipeWireError; the loop owns context, core and every source.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Expected.h"
#include "camera-extension/DeviceLoop.h"

struct pw_main_loop;
struct pw_loop;
struct pw_context;
struct pw_core;
struct spa_source;

namespace tessora::camera {

enum class PipeWireError {
    noLoop,       // the main loop or its signal sources could not be made
    noContext,
    noConnection,  // no PipeWire daemon answers
    noStream,      // the source stream could not be made or connected
};

// German text for logs.
std::string describe(PipeWireError error);

class PipeWireLoop final : public DeviceLoop {
public:
    static base::Expected<std::unique_ptr<PipeWireLoop>, PipeWireError> create();
    ~PipeWireLoop() override;
    PipeWireLoop(const PipeWireLoop&) = delete;
    PipeWireLoop& operator=(const PipeWireLoop&) = delete;

    std::uint64_t nowNs() const override;
    Handle addTimer(std::uint64_t delayNs, std::uint64_t intervalNs,
                    std::function<void()> fire) override;
    void cancelTimer(Handle timer) override;
    // Also reports POLLPRI, which V4L2 devices raise for pending events.
    Handle addIo(int fd, std::function<void(std::uint32_t events)> onEvent) override;
    void removeIo(Handle io) override;

    // Runs until quit(), a signal or the loss of the daemon.
    void run();
    void quit();
    // Whether run() ended because the daemon went away: a failure, so the service is restarted.
    bool connectionLost() const { return m_connectionLost; }

    pw_core* core() const { return m_core; }
    pw_loop* loop() const;

private:
    struct Source;
    struct CoreListener;

    PipeWireLoop() = default;
    static void onTimer(void* data, std::uint64_t expirations) noexcept;
    static void onIo(void* data, int fd, std::uint32_t mask) noexcept;
    static void onSignal(void* data, int signalNumber) noexcept;
    void dispatch(Source& source, std::uint32_t events) noexcept;
    void release(Handle handle);
    void collectReleased();

    pw_main_loop* m_mainLoop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    std::vector<spa_source*> m_signals;
    std::unique_ptr<CoreListener> m_coreListener;

    Handle m_nextHandle = 1;
    std::map<Handle, std::unique_ptr<Source>> m_sources;
    // Sources given up while one of ours is dispatching; destroyed once it returned, so a
    // callback may cancel itself or its neighbour safely.
    std::vector<std::unique_ptr<Source>> m_released;
    int m_dispatching = 0;
    bool m_connectionLost = false;
};

}  // namespace tessora::camera
