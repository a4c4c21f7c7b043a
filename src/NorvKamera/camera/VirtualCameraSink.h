#pragma once
// The application's end of the virtual camera: one connection to the camera extension's socket,
// the device it describes, its three properties (demand, format, clients) and the sink stream
// fed through six shared frame slots. Thread: find, listen, start, stop and the property reads
// on the main thread; enqueue and framePool on the pipeline queue; the socket is read on the
// thread "software.ombrelon.tessora.vcam-sink", which posts the listener to the given queue.
// start returns 0 or an errno; a lost connection is reported once and never comes back.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "NorvKamera/camera/FrameSink.h"
#include "base/Executor.h"
#include "base/Expected.h"
#include "base/HostClock.h"
#include "base/UniqueFd.h"
#include "camera-extension/protocol/StreamFormatSpec.h"

namespace tessora {

class VirtualCameraSink final : public FrameSink,
                                public std::enable_shared_from_this<VirtualCameraSink> {
public:
    // The device's properties, in the order they are listened to.
    static constexpr const char* demandProperty = "demand";
    static constexpr const char* formatProperty = "format";
    static constexpr const char* clientsProperty = "clients";
    static constexpr const char* readerLabel = "software.ombrelon.tessora.vcam-sink";
    // Bounds on what the extension may tell us; anything beyond reads as absent.
    static constexpr std::int64_t maxDemand = 1000;
    static constexpr std::size_t maxClients = 64;
    static constexpr std::size_t maxClientBytes = 64;

    // What find asks of the system; tests replace the credentials.
    struct System {
        std::function<uid_t()> ownUid;
        // SO_PEERCRED's uid of a connected socket, or the errno
        std::function<base::Expected<uid_t, int>(int socket)> peerUid;

        static System real();
    };

    struct Options {
        // Where camera.sock lives; empty: $XDG_RUNTIME_DIR/tessora (none without that variable).
        std::string socketDirectory;
        // Connecting and reading the device message, so the main thread never hangs on a
        // wedged service.
        double connectLimit = 0.5;
        // How long the first start on a connection waits for the extension to refuse it; the
        // extension judges the sink at its first sink message and answers only a refusal.
        double admissionWait = 0.25;
        // The slot size until a frame of another size arrives.
        int frameWidth = 1280;
        int frameHeight = 720;
        System system = System::real();
    };

    // Called on the listen queue with the names of the properties that changed.
    using Listener = std::function<void(const std::vector<std::string>& changed)>;

    // What the extension says of its device when we connect.
    struct Device {
        std::string uid;
        std::string model;
        std::string name;
        std::vector<std::string> formats;  // format texts, in the device's index order
    };

    // What crossed the socket, for the benchmark and the feeder's output.
    struct Counters {
        std::uint64_t framesSent = 0;
        std::uint64_t framesCopied = 0;  // from buffers outside the slots
        std::uint64_t bytesCopied = 0;
    };

    // The sink of the device whose uid is deviceUID, or none: no socket, a socket directory or
    // server that is not ours, another device, or no answer within connectLimit.
    static std::shared_ptr<VirtualCameraSink> find(std::string_view deviceUID);
    static std::shared_ptr<VirtualCameraSink> find(std::string_view deviceUID, Options options);

    // A sample buffer wrapping pixels, presented now on clock; none for an empty buffer, which
    // has no format to describe.
    static std::optional<SampleBuffer> sampleBuffer(const base::PixelBuffer& pixels,
                                                    std::int64_t framesPerSecond,
                                                    const base::Clock& clock);

    // Stops the stream, removes the listeners and ends the reader.
    ~VirtualCameraSink() override;
    VirtualCameraSink(const VirtualCameraSink&) = delete;
    VirtualCameraSink& operator=(const VirtualCameraSink&) = delete;

    // The device message the extension answered with.
    const Device& device() const { return m_device; }

    // The last accepted text of a property; none when absent, invalid, unknown or lost.
    std::optional<std::string> stringProperty(std::string_view name) const;
    std::optional<std::int64_t> demand() const;
    std::vector<std::string> clients() const;
    // The connection is gone (hang-up, socket or protocol error); a new find reconnects.
    bool isLost() const;

    // Replaces an earlier registration.
    void listen(base::Executor& queue, Listener handler);
    void removeListeners();

    // 0, or the errno: EPERM when the extension refused this app, ENOTCONN once lost.
    int start();
    void stop();

    bool isRunning() const override;
    bool enqueue(SampleBuffer sample) override;
    // The frame slots while a pool exists; buffers from it are sent by slot index only.
    std::shared_ptr<base::PixelBufferPool> framePool() const override;

    Counters counters() const;

private:
    struct Slots;
    // Reads and validates the extension's messages; the socket protocol stays out of this header.
    struct Inbox;

    VirtualCameraSink(base::UniqueFd socket, Device device, Options options);

    void applyProps(std::string_view demand, std::string_view format, std::string_view clients,
                    std::vector<std::string>& changed);
    // false for a slot the extension does not hold
    bool applyRelease(int slot);
    void applyRefused();
    void markLost(std::vector<std::string>& changed);
    void notify(std::vector<std::string> changed);
    void readLoop();
    // Under m_sendSperre: a pool of the given size, told to the extension; the errno otherwise.
    int ensureSlots(int width, int height);

    const Device m_device;
    const Options m_options;
    base::UniqueFd m_socket;  // closed only at the end, so no thread sends to a reused fd
    base::UniqueFd m_wake;    // eventfd that ends the reader

    // Serialises what goes out, so a pool message is always followed by frames of that pool.
    mutable std::mutex m_sendSperre;
    std::shared_ptr<Slots> m_slots;  // written under both locks, read under either
    std::int64_t m_nextSeq = 0;      // under m_sendSperre

    // Connection and stream state, touched by all three threads.
    mutable std::mutex sperre;
    std::condition_variable m_verdict;
    bool m_isRunning = false;
    bool m_lost = false;
    bool m_refused = false;
    bool m_admissionAsked = false;  // the first start on this connection waited for a refusal
    std::optional<std::string> m_demand;
    std::optional<std::string> m_format;
    std::optional<std::string> m_clients;
    int m_heldSlot = -1;  // sent and not yet released: at most one frame is in flight
    base::PixelBuffer m_heldBuffer;
    // Frames in flight when the stream stopped; their release may still come, or never.
    std::vector<std::pair<int, base::PixelBuffer>> m_stale;
    Counters m_counters;

    // Listener registration (main thread, read by posted tasks).
    mutable std::mutex m_listenSperre;
    Listener m_listener;
    base::Executor* m_listenerQueue = nullptr;
    std::vector<std::string> m_listenedProperties;

    std::thread m_reader;
};

}  // namespace tessora
