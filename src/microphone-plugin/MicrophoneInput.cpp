/*
 * Runs the microphone's sample clock and copies ring frames for the IO cycles. start anchors the
 * clock and resets the read position, zeroTimeStamp then moves the anchor on by whole periods, and
 * read maps a sample time to a ring position. The two feed each other: read stores the fill it
 * left, and zeroTimeStamp turns that into the length of the next period, so the device drifts
 * towards the writer's pace. attach changes the ring under the same lock and makes read lock on
 * afresh. Until setHostClock has run, the clock does not advance.
 */
#include "microphone-plugin/MicrophoneInput.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "microphone-plugin/DeviceConstants.h"

namespace tessora::microphone {

namespace {

constexpr double periodFrames = device::zeroTimeStampPeriod;

void silence(float* destination, std::uint32_t frames) {
    std::memset(destination, 0, std::size_t(frames) * sizeof(float));
}

}  // namespace

MicrophoneInput::MicrophoneInput(std::function<std::uint64_t()> hostNow)
    : m_hostNow(std::move(hostNow)) {}

void MicrophoneInput::setHostClock(double ticksPerSecond) {
    std::lock_guard lock(m_ioLock);
    m_hostTicksPerSecond = ticksPerSecond;
    // With 1e9 ticks and 48000 frames a second, a frame lasts about 20833.3 ticks and a period of
    // 4800 frames 100 ms.
    m_nominalTicksPerFrame.store(ticksPerSecond / device::sampleRate, std::memory_order_relaxed);
    m_currentTicksPerFrame.store(ticksPerSecond / device::sampleRate, std::memory_order_relaxed);
}

void MicrophoneInput::start() {
    std::lock_guard lock(m_ioLock);
    m_periodCount = 0;
    m_anchorHostTime = double(m_hostNow());
    m_currentTicksPerFrame.store(m_nominalTicksPerFrame.load(std::memory_order_relaxed),
                                 std::memory_order_relaxed);
    resetPositions(m_ringAttached.load(std::memory_order_relaxed) ? m_ring.writeCount() : 0);
}

// Makes read lock on anew, and no earlier than writeCount, so frames written before the reset are
// not played. A change time of 0 keeps read silent until the writer moves.
void MicrophoneInput::resetPositions(std::uint64_t writeCount) {
    m_locked = false;
    m_readMin = writeCount;
    m_lastSeenWriteCount = writeCount;
    m_lastChangeHostTime = 0;
}

void MicrophoneInput::zeroTimeStamp(double& sampleTime, std::uint64_t& hostTime) {
    std::lock_guard lock(m_ioLock);
    const double now = double(m_hostNow());
    const double nominal = m_nominalTicksPerFrame.load(std::memory_order_relaxed);
    double ticks = m_currentTicksPerFrame.load(std::memory_order_relaxed);
    double anchor = m_anchorHostTime;
    std::uint64_t periods = m_periodCount;
    // Without a known host clock a period would last no time and the loop never end.
    if (nominal > 0 && ticks > 0) {
        bool advanced = false;
        double next = anchor + ticks * periodFrames;
        // A late call walks through every period it missed, so sample time keeps step with host
        // time; the first step still uses the old length, later ones the new.
        while (next <= now) {
            anchor = next;
            ticks = nominal;
            if (m_locked) {
                const double fill = double(m_fillFrames.load(std::memory_order_relaxed));
                // A full ring shortens the period, an empty one lengthens it: a fill of 2160
                // against a target of 1440 gives -0.5 times maxTrim, and 2880 or more the whole
                // -maxTrim.
                const double trim = std::clamp(
                    -(fill - double(timing::targetFillFrames)) / double(timing::targetFillFrames) *
                        timing::maxTrim,
                    -timing::maxTrim, timing::maxTrim);
                ticks = nominal * (1 + trim);
            }
            next = anchor + ticks * periodFrames;
            ++periods;
            advanced = true;
        }
        if (advanced) {
            m_anchorHostTime = anchor;
            m_periodCount = periods;
            m_currentTicksPerFrame.store(ticks, std::memory_order_relaxed);
        }
    }
    sampleTime = double(periods) * periodFrames;
    hostTime = std::uint64_t(anchor);
}

void MicrophoneInput::read(double sampleTime, std::uint32_t frames, float* destination) {
    std::lock_guard lock(m_ioLock);
    const std::uint64_t n = frames;
    const std::uint64_t target = std::uint64_t(timing::targetFillFrames);
    if (!m_ringAttached.load(std::memory_order_relaxed)) {
        silence(destination, frames);
        m_locked = false;
        m_fillFrames.store(0, std::memory_order_relaxed);
        return;
    }
    const std::uint64_t w = m_ring.writeCount();
    const std::uint64_t now = m_hostNow();

    if (w == m_lastSeenWriteCount) {
        // A count that stands still is tolerated for stallSeconds, while the frames already in the
        // ring are read; after that, or with no change since the reset, the lock is dropped.
        if (m_lastChangeHostTime == 0 ||
            double(now - m_lastChangeHostTime) > timing::stallSeconds * m_hostTicksPerSecond) {
            silence(destination, frames);
            m_locked = false;
            m_fillFrames.store(0, std::memory_order_relaxed);
            return;
        }
    } else {
        m_lastSeenWriteCount = w;
        m_lastChangeHostTime = now;
    }

    const double t = sampleTime < 0 ? 0 : sampleTime;
    if (!m_locked) {
        // With m_readMin at 10000 and 480 frames asked for, the lock waits for a write count of
        // 11920; reading then starts at 10000 and leaves 1440 frames of fill.
        if (w < m_readMin + n + target) {
            // The writer is not yet far enough ahead.
            silence(destination, frames);
            return;
        }
        m_readBase = w - n - target;
        m_lockSampleTime = t;
        m_locked = true;
    }
    const double elapsed = t - m_lockSampleTime;
    if (elapsed < 0) {
        silence(destination, frames);
        return;
    }
    const std::uint64_t d = std::uint64_t(elapsed);
    std::uint64_t r = m_readBase + d;
    std::uint64_t e = r + n;

    if (w < e) {
        silence(destination, frames);
        m_locked = false;
        // Frames before r were already passed, so the next lock may not go back behind them.
        m_readMin = std::max(m_readMin, r);
        m_underruns.fetch_add(1, std::memory_order_relaxed);
        m_fillFrames.store(std::int64_t(w) - std::int64_t(e), std::memory_order_relaxed);
        return;
    }
    std::int64_t fill = std::int64_t(w - e);
    if (fill > timing::resyncFillFrames || w - r > timing::ringFrames) {
        r = w - target - n;
        // Shifted by d so that the next cycle, which adds its own elapsed frames to the base,
        // continues right after this one.
        m_readBase = r - d;
        m_resyncs.fetch_add(1, std::memory_order_relaxed);
        fill = timing::targetFillFrames;
        e = w - target;
    }
    m_ring.read(r, destination, frames);
    if (m_ring.writeCount() - r > timing::ringFrames) {
        // The writer overwrote these frames while they were copied.
        silence(destination, frames);
        m_locked = false;
        m_resyncs.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    m_readMin = e;
    m_fillFrames.store(fill, std::memory_order_relaxed);
    m_framesRead.fetch_add(n, std::memory_order_relaxed);
}

RingMapping MicrophoneInput::attach(RingMapping mapping) {
    std::lock_guard lock(m_ioLock);
    std::swap(m_ring, mapping);
    m_ringAttached.store(m_ring.isOpen(), std::memory_order_relaxed);
    resetPositions(m_ring.isOpen() ? m_ring.writeCount() : 0);
    return mapping;
}

double MicrophoneInput::rateFactor() const {
    const double nominal = m_nominalTicksPerFrame.load(std::memory_order_relaxed);
    const double current = m_currentTicksPerFrame.load(std::memory_order_relaxed);
    return nominal > 0 && current > 0 ? nominal / current : 1.0;
}

}  // namespace tessora::microphone
