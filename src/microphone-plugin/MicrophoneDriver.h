#pragma once
// The microphone plug-in's driver: the audio server finds it through KameraMicrophone_Create,
// calls Initialize once and then the property and IO operations below from several threads.
// Failures are the server's status codes (PlugInTypes.h); nothing is logged for them, and no
// operation throws but for lack of memory. The driver owns its ring mapping and watch timer;
// text values handed out belong to the caller (TextObject.h).
// Thread: IO operations on the server's real-time thread; the watch, Initialize and property
// calls on its main loop; every operation may be called from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "microphone-plugin/MicrophoneInput.h"
#include "microphone-plugin/PlugInTypes.h"
#include "microphone-plugin/RingWatch.h"
#include "microphone-plugin/StatusText.h"

namespace tessora::microphone {

class MicrophoneDriver;
// What the server holds and hands back with every call.
using DriverRef = MicrophoneDriver*;

// A running timer of the server's main loop; destroying the handle stops it.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
};

// What the audio server offers the driver at Initialize.
struct MicrophoneHost {
    // The ring to read; empty for the user's own (tests name their own rings).
    std::string ringName;
    // Starts a timer on the server's main loop that fires at once and then every interval.
    std::function<std::unique_ptr<RepeatingTimer>(std::uint64_t intervalNs,
                                                  std::function<void()> tick)>
        startRepeatingTimer;
    // Tells the server that properties of an object changed.
    std::function<void(ObjectId object, std::span<const PropertyAddress> addresses)>
        propertiesChanged;
};

// The platform's clocks, injected so tests can step them.
struct MicrophoneClocks {
    // The IO clock in host ticks: CLOCK_MONOTONIC nanoseconds, the server's graph clock.
    std::function<std::uint64_t()> hostNow;
    double hostTicksPerSecond = 1e9;
    // The heartbeat's clock: CLOCK_BOOTTIME nanoseconds, the one the writer stamps with.
    std::function<std::uint64_t()> continuousNowNs;

    static MicrophoneClocks system();
};

// The factory: the process's one driver for the server's plug-in type, null for any other.
// The reference count is not touched.
DriverRef KameraMicrophone_Create(void* allocator, const Uuid& requestedType);

class MicrophoneDriver final {
public:
    explicit MicrophoneDriver(MicrophoneClocks clocks);
    ~MicrophoneDriver();
    MicrophoneDriver(const MicrophoneDriver&) = delete;
    MicrophoneDriver& operator=(const MicrophoneDriver&) = delete;

    DriverRef reference() { return this; }

    // The driver interface in the server's slot order. A `driver` other than this one is
    // foreign and refused.
    Status QueryInterface(DriverRef driver, const Uuid& interfaceId, DriverRef* out);
    std::uint32_t AddRef(DriverRef driver);
    std::uint32_t Release(DriverRef driver);
    Status Initialize(DriverRef driver, MicrophoneHost host);
    Status CreateDevice(DriverRef driver);
    Status DestroyDevice(DriverRef driver, ObjectId device);
    Status AddDeviceClient(DriverRef driver, ObjectId device);
    Status RemoveDeviceClient(DriverRef driver, ObjectId device);
    Status PerformDeviceConfigurationChange(DriverRef driver, ObjectId device);
    Status AbortDeviceConfigurationChange(DriverRef driver, ObjectId device);
    bool HasProperty(DriverRef driver, ObjectId object, const PropertyAddress* address);
    Status IsPropertySettable(DriverRef driver, ObjectId object, const PropertyAddress* address,
                              bool* settable);
    Status GetPropertyDataSize(DriverRef driver, ObjectId object, const PropertyAddress* address,
                               std::uint32_t qualifierSize, const void* qualifier,
                               std::uint32_t* size);
    Status GetPropertyData(DriverRef driver, ObjectId object, const PropertyAddress* address,
                           std::uint32_t qualifierSize, const void* qualifier,
                           std::uint32_t bufferSize, std::uint32_t* size, void* data);
    Status SetPropertyData(DriverRef driver, ObjectId object, const PropertyAddress* address,
                           std::uint32_t qualifierSize, const void* qualifier,
                           std::uint32_t size, const void* data);
    Status StartIO(DriverRef driver, ObjectId device);
    Status StopIO(DriverRef driver, ObjectId device);
    Status GetZeroTimeStamp(DriverRef driver, ObjectId device, double* sampleTime,
                            std::uint64_t* hostTime, std::uint64_t* seed);
    Status WillDoIOOperation(DriverRef driver, ObjectId device, std::uint32_t operation,
                             bool* willDo, bool* inPlace);
    Status BeginIOOperation(DriverRef driver, ObjectId device, std::uint32_t operation,
                            std::uint32_t frames, const IOCycleInfo* cycle);
    Status DoIOOperation(DriverRef driver, ObjectId device, ObjectId stream,
                         std::uint32_t operation, std::uint32_t frames, const IOCycleInfo* cycle,
                         void* mainBuffer, void* secondaryBuffer);
    Status EndIOOperation(DriverRef driver, ObjectId device, std::uint32_t operation,
                          std::uint32_t frames, const IOCycleInfo* cycle);

    // nominal ÷ current host ticks per frame, the clock trim as a rate (what the status shows
    // as rateDeviationPpm); a server without a device clock applies it to the stream's rate.
    double rateFactor() const { return m_input.rateFactor(); }
    // The fill the last read left (MicrophoneInput::fillFrames); any thread.
    std::int64_t fillFrames() const { return m_input.fillFrames(); }

private:
    bool isForeign(DriverRef driver) const { return driver != this; }
    Status checkDevice(DriverRef driver, ObjectId device) const;
    // Called only by the ring watch.
    void publish(bool published);
    StatusValues statusValues() const;

    MicrophoneClocks m_clocks;

    // Guarded by the state lock `sperre`; ioRunning is also read atomically for the status.
    mutable std::mutex sperre;
    std::uint32_t m_refCount = 0;
    bool m_streamActive = true;
    std::atomic<std::uint64_t> m_ioRunning{0};

    MicrophoneHost m_host;
    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_published{false};

    MicrophoneInput m_input;
    RingWatch m_watch;
    // Last, so it stops before the watch it drives goes.
    std::unique_ptr<RepeatingTimer> m_watchTimer;
};

}  // namespace tessora::microphone
