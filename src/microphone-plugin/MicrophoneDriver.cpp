/*
 * Presents one virtual microphone to an audio server as a plug-in driver. Initialize stores the
 * host's callbacks and starts a repeating watch, which shows or hides the device through publish;
 * the IO calls take their clock and samples from m_input. Calls that carry a driver reference
 * refuse a foreign one before they touch any state. The lock sperre covers the reference count and
 * the starting and stopping of IO, while the calls made in each IO cycle do not take it.
 */
#include "microphone-plugin/MicrophoneDriver.h"

#include <time.h>

#include <array>
#include <limits>
#include <utility>

#include "microphone-plugin/DeviceConstants.h"

namespace tessora::microphone {

namespace {

std::uint64_t clockNanoseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000'000ull + std::uint64_t(now.tv_nsec);
}

}  // namespace

// hostTicksPerSecond must match the unit of hostNow, here nanoseconds. The watch gets
// CLOCK_BOOTTIME, which also counts time spent suspended; CLOCK_MONOTONIC stands still meanwhile.
MicrophoneClocks MicrophoneClocks::system() {
    return MicrophoneClocks{
        .hostNow = [] { return clockNanoseconds(CLOCK_MONOTONIC); },
        .hostTicksPerSecond = 1e9,
        .continuousNowNs = [] { return clockNanoseconds(CLOCK_BOOTTIME); },
    };
}

// Any other type gets null before the driver is built. Concurrent first calls still build just
// one, since C++ guards the initialisation of a local static.
DriverRef KameraMicrophone_Create(void* /*allocator*/, const Uuid& requestedType) {
    if (requestedType != uuid::plugInType) return nullptr;
    // One driver per process, built on first use.
    static MicrophoneDriver driver(MicrophoneClocks::system());
    return driver.reference();
}

// m_input and m_watch are built from the member m_clocks, as the parameter has been moved from by
// then; m_clocks must therefore be declared before them in the class. The callback holds this, so
// the driver must stay at its address.
MicrophoneDriver::MicrophoneDriver(MicrophoneClocks clocks)
    : m_clocks(std::move(clocks)),
      m_input(m_clocks.hostNow),
      m_watch(m_input, m_clocks.continuousNowNs, [this](bool published) { publish(published); }) {}

// The timer's callback uses m_watch, so the timer has to go before the members are destroyed.
MicrophoneDriver::~MicrophoneDriver() { m_watchTimer.reset(); }

// Both accepted interface ids lead to the same reference, and each success counts as one more
// holder. On failure *out stays untouched.
Status MicrophoneDriver::QueryInterface(DriverRef driver, const Uuid& interfaceId, DriverRef* out) {
    if (isForeign(driver) || out == nullptr) return status::badObject;
    if (interfaceId != uuid::unknownInterface && interfaceId != uuid::driverInterface) {
        return status::noInterface;
    }
    std::lock_guard lock(sperre);
    ++m_refCount;
    *out = reference();
    return status::ok;
}

std::uint32_t MicrophoneDriver::AddRef(DriverRef driver) {
    if (isForeign(driver)) return 0;
    std::lock_guard lock(sperre);
    return ++m_refCount;
}

std::uint32_t MicrophoneDriver::Release(DriverRef driver) {
    if (isForeign(driver)) return 0;
    std::lock_guard lock(sperre);
    // Nothing is torn down at 0: the driver lives as long as the server's process.
    if (m_refCount > 0) --m_refCount;
    return m_refCount;
}

Status MicrophoneDriver::Initialize(DriverRef driver, MicrophoneHost host) {
    if (isForeign(driver)) return status::badObject;
    // The host has to be stored first: the ring name comes from it, and publish looks in it for
    // its callback. Ring name and host clock are both set before the first watch run.
    m_host = std::move(host);
    m_watch.setRingName(m_host.ringName);
    m_input.setHostClock(m_clocks.hostTicksPerSecond);
    // May publish; the server is not told, it reads the device list once Initialize returns.
    m_watch.run();
    // Set only after the first run, because this flag is what keeps publish from notifying the
    // server during that run.
    m_initialized.store(true);
    // Started after the direct run so that the timer cannot overlap with it. A host without a
    // timer function gets only that one run.
    if (m_host.startRepeatingTimer) {
        m_watchTimer = m_host.startRepeatingTimer(timing::watchIntervalNs, [this] { m_watch.run(); });
    }
    driverLog.notice("%{public}s geladen (%{public}s, %.0f Hz, %u Kanal, %{public}s)",
                     device::name, device::identifier, device::sampleRate, device::channels,
                     m_published.load() ? "sichtbar" : "unsichtbar, bis die App sich meldet");
    return status::ok;
}

// The set of devices is fixed; visibility changes through publish instead.
Status MicrophoneDriver::CreateDevice(DriverRef driver) {
    return isForeign(driver) ? status::badObject : status::unsupportedOperation;
}

Status MicrophoneDriver::DestroyDevice(DriverRef driver, ObjectId /*device*/) {
    return isForeign(driver) ? status::badObject : status::unsupportedOperation;
}

// Callers test the result as a condition, which requires status::ok to be zero.
Status MicrophoneDriver::checkDevice(DriverRef driver, ObjectId device) const {
    return isForeign(driver) || device != object::device ? status::badObject : status::ok;
}

// Clients are not recorded one by one; only StartIO and StopIO keep a count.
Status MicrophoneDriver::AddDeviceClient(DriverRef driver, ObjectId device) {
    return checkDevice(driver, device);
}

Status MicrophoneDriver::RemoveDeviceClient(DriverRef driver, ObjectId device) {
    return checkDevice(driver, device);
}

Status MicrophoneDriver::PerformDeviceConfigurationChange(DriverRef driver, ObjectId device) {
    return checkDevice(driver, device);
}

Status MicrophoneDriver::AbortDeviceConfigurationChange(DriverRef driver, ObjectId device) {
    return checkDevice(driver, device);
}

void MicrophoneDriver::publish(bool published) {
    // Exchange stores and compares in one step, so a repeated value neither logs nor notifies, and
    // of two threads reporting the same change only one goes on.
    if (m_published.exchange(published) == published) return;
    driverLog.notice("%{public}s", published ? "Gerät sichtbar (App meldet sich)"
                                             : "Gerät versteckt (App meldet sich nicht mehr)");
    if (m_initialized.load() && m_host.propertiesChanged) {
        // Both lists belong to the plug-in object, not to the device, which may just have vanished
        // from them.
        const std::array<PropertyAddress, 2> changed{
            PropertyAddress{selector::deviceList, scope::global, mainElement},
            PropertyAddress{selector::ownedObjects, scope::global, mainElement},
        };
        m_host.propertiesChanged(object::plugIn, changed);
    }
}

// The values are read one after another without a lock, so they may stem from slightly different
// moments. A rate factor of 1.0002 is reported as about 200 ppm.
StatusValues MicrophoneDriver::statusValues() const {
    const double rate = m_input.rateFactor();
    return StatusValues{
        .published = m_published.load(),
        .ringAttached = m_input.attached(),
        .writerAlive = m_watch.writerAlive(),
        .ioRunning = m_ioRunning.load(std::memory_order_relaxed),
        .fillFrames = m_input.fillFrames(),
        .underruns = m_input.underruns(),
        .resyncs = m_input.resyncs(),
        .framesRead = m_input.framesRead(),
        .rateDeviationPpm = (rate - 1) * 1e6,
    };
}

Status MicrophoneDriver::StartIO(DriverRef driver, ObjectId device) {
    if (const Status failed = checkDevice(driver, device)) return failed;
    std::lock_guard lock(sperre);
    const std::uint64_t running = m_ioRunning.load(std::memory_order_relaxed);
    // One more would wrap the count to 0, and the next client would then restart a clock still in
    // use.
    if (running == std::numeric_limits<std::uint64_t>::max()) return status::illegalOperation;
    // Later clients join the running clock.
    if (running == 0) m_input.start();
    // Relaxed order is enough because changes to the count happen under the lock. The lock also
    // keeps a second client from returning before the first one's m_input.start() is done.
    m_ioRunning.store(running + 1, std::memory_order_relaxed);
    return status::ok;
}

Status MicrophoneDriver::StopIO(DriverRef driver, ObjectId device) {
    if (const Status failed = checkDevice(driver, device)) return failed;
    std::lock_guard lock(sperre);
    const std::uint64_t running = m_ioRunning.load(std::memory_order_relaxed);
    // Refusing a stop without a start keeps the count from wrapping below 0. Start, start, stop
    // leaves 1, so a further start joins the clock; only a start from 0 starts it anew.
    if (running == 0) return status::illegalOperation;
    // The clock and read positions keep running until the next first StartIO.
    m_ioRunning.store(running - 1, std::memory_order_relaxed);
    return status::ok;
}

Status MicrophoneDriver::GetZeroTimeStamp(DriverRef driver, ObjectId device, double* sampleTime,
                                          std::uint64_t* hostTime, std::uint64_t* seed) {
    if (const Status failed = checkDevice(driver, device)) return failed;
    // All three are checked before the clock is asked, so a refused call leaves no output half
    // written.
    if (sampleTime == nullptr || hostTime == nullptr || seed == nullptr) {
        return status::illegalOperation;
    }
    m_input.zeroTimeStamp(*sampleTime, *hostTime);
    *seed = 1;
    return status::ok;
}

Status MicrophoneDriver::WillDoIOOperation(DriverRef driver, ObjectId device,
                                           std::uint32_t operation, bool* willDo, bool* inPlace) {
    if (const Status failed = checkDevice(driver, device)) return failed;
    // Reading input is the only operation announced, matching DoIOOperation. Either output may be
    // null here and is then skipped.
    if (willDo != nullptr) *willDo = operation == code::readInput;
    if (inPlace != nullptr) *inPlace = true;
    return status::ok;
}

Status MicrophoneDriver::BeginIOOperation(DriverRef driver, ObjectId device,
                                          std::uint32_t /*operation*/, std::uint32_t /*frames*/,
                                          const IOCycleInfo* /*cycle*/) {
    return checkDevice(driver, device);
}

Status MicrophoneDriver::DoIOOperation(DriverRef driver, ObjectId device, ObjectId stream,
                                       std::uint32_t operation, std::uint32_t frames,
                                       const IOCycleInfo* cycle, void* mainBuffer,
                                       void* /*secondaryBuffer*/) {
    if (const Status failed = checkDevice(driver, device)) return failed;
    if (stream != object::stream) return status::badObject;
    // Other operations and missing buffers count as done and leave the buffer as it was.
    if (operation != code::readInput || cycle == nullptr || mainBuffer == nullptr) {
        return status::ok;
    }
    m_input.read(cycle->outputTime.sampleTime, frames, static_cast<float*>(mainBuffer));
    return status::ok;
}

Status MicrophoneDriver::EndIOOperation(DriverRef driver, ObjectId device,
                                        std::uint32_t /*operation*/, std::uint32_t /*frames*/,
                                        const IOCycleInfo* /*cycle*/) {
    // Nothing is left to finish, since DoIOOperation has already filled the buffer.
    return checkDevice(driver, device);
}

}  // namespace tessora::microphone
