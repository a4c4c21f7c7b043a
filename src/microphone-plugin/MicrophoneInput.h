#pragma once
// The device's clock and the reading of input samples from the ring: zero time stamps in
// periods of 4800 frames trimmed by the ring's fill, and reads a fixed 1440 frames behind the
// writer with stall, underrun and resync handling. The ring watch attaches and swaps rings here.
// Thread: zeroTimeStamp and read on the server's real-time IO thread (no allocation, no log);
// start on the IO caller's thread; attach and the attached* readers on the watch's thread only;
// the counters from any thread. Everything but the counters is guarded by the IO lock.

#include <atomic>
#include <cstdint>
#include <functional>

#include "microphone-plugin/PriorityInheritingMutex.h"
#include "microphone-plugin/RingMapping.h"

namespace tessora::microphone {

class MicrophoneInput final {
public:
    // `hostNow`: the IO clock in host ticks.
    explicit MicrophoneInput(std::function<std::uint64_t()> hostNow);
    MicrophoneInput(const MicrophoneInput&) = delete;
    MicrophoneInput& operator=(const MicrophoneInput&) = delete;

    // Initialize: ticks per second of the host clock; the periods start out nominal.
    void setHostClock(double ticksPerSecond);
    // The first StartIO: the clock starts now and reading re-locks behind the writer.
    void start();

    void zeroTimeStamp(double& sampleTime, std::uint64_t& hostTime);
    // Fills `frames` mono floats for the cycle at `sampleTime`; silence where nothing valid is.
    void read(double sampleTime, std::uint32_t frames, float* destination);

    // Watch side. Swaps `mapping` in, re-locks reading to its writer and hands back the mapping
    // it replaced, to be closed outside the lock.
    RingMapping attach(RingMapping mapping);
    bool attached() const { return m_ringAttached.load(std::memory_order_relaxed); }
    const void* attachedAddress() const { return m_ring.address(); }
    std::uint64_t attachedHeartbeat() const { return m_ring.heartbeat(); }

    // Each loaded on its own, for the status text.
    std::int64_t fillFrames() const { return m_fillFrames.load(std::memory_order_relaxed); }
    std::uint64_t underruns() const { return m_underruns.load(std::memory_order_relaxed); }
    std::uint64_t resyncs() const { return m_resyncs.load(std::memory_order_relaxed); }
    std::uint64_t framesRead() const { return m_framesRead.load(std::memory_order_relaxed); }
    // nominal ÷ current host ticks per frame: above 1 while the device runs fast; 1 before the
    // host clock is known.
    double rateFactor() const;

private:
    void resetPositions(std::uint64_t writeCount);

    std::function<std::uint64_t()> m_hostNow;
    PriorityInheritingMutex m_ioLock;

    // Clock (IO lock). The two rates are atomics as well, for rateFactor's lock-free reads.
    double m_hostTicksPerSecond = 0;
    std::atomic<double> m_nominalTicksPerFrame{0};
    std::atomic<double> m_currentTicksPerFrame{0};
    std::uint64_t m_periodCount = 0;
    double m_anchorHostTime = 0;

    // Ring reading (IO lock; the ring itself changes only in attach, on the watch's thread).
    RingMapping m_ring;
    std::atomic<bool> m_ringAttached{false};
    bool m_locked = false;
    std::uint64_t m_readBase = 0;
    double m_lockSampleTime = 0;
    std::uint64_t m_readMin = 0;
    std::uint64_t m_lastSeenWriteCount = 0;
    std::uint64_t m_lastChangeHostTime = 0;  // 0: none since the last reset

    std::atomic<std::int64_t> m_fillFrames{0};
    std::atomic<std::uint64_t> m_underruns{0};
    std::atomic<std::uint64_t> m_resyncs{0};
    std::atomic<std::uint64_t> m_framesRead{0};
};

}  // namespace tessora::microphone
