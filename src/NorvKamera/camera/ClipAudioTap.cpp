#include "NorvKamera/camera/ClipAudioTap.h"

#include <algorithm>
#include <cmath>

namespace tessora {

namespace {

// Copies `count` samples between the ring and a flat buffer, wrapping at the capacity.
void copyIntoRing(float* ring, std::int64_t position, const float* source, std::int64_t count) {
    const std::int64_t start = position % ClipAudioTap::capacity;
    const std::int64_t first = std::min(count, ClipAudioTap::capacity - start);
    std::copy_n(source, first, ring + start);
    std::copy_n(source + first, count - first, ring);
}

void copyFromRing(const float* ring, std::int64_t position, float* destination,
                  std::int64_t count) {
    const std::int64_t start = position % ClipAudioTap::capacity;
    const std::int64_t first = std::min(count, ClipAudioTap::capacity - start);
    std::copy_n(ring + start, first, destination);
    std::copy_n(ring, count - first, destination + first);
}

}  // namespace

ClipAudioTap::ClipAudioTap()
    : m_buffer(std::make_unique<float[]>(capacity)),
      m_anchorFrames(std::make_unique<std::int64_t[]>(anchorSlots)),
      m_anchorTimes(std::make_unique<double[]>(anchorSlots)) {}

void ClipAudioTap::arm() noexcept {
    m_droppedFrames.store(0, std::memory_order_relaxed);
    // Nothing written before the arm is ever read.
    m_consumed.store(m_written.load(std::memory_order_acquire), std::memory_order_release);
    m_readerAnchor.store(m_anchorCount.load(std::memory_order_acquire),
                         std::memory_order_release);
    m_needsAnchor.store(true, std::memory_order_relaxed);
    // Last, so the producer sees the reset state once it sees the tap armed.
    m_armed.store(true, std::memory_order_release);
}

void ClipAudioTap::disarm() noexcept { m_armed.store(false, std::memory_order_release); }

void ClipAudioTap::write(const float* samples, std::int64_t count, double time) noexcept {
    if (count < 1 || !m_armed.load(std::memory_order_acquire)) return;
    // Only after `armed` was seen true may the producer touch needsAnchor (arm() set it before).
    // A time that is not finite has no sample position (converting NaN is undefined).
    if (!std::isfinite(time)) {
        m_droppedFrames.fetch_add(count, std::memory_order_relaxed);
        return;
    }

    const std::int64_t written = m_written.load(std::memory_order_relaxed);
    const std::int64_t fill = written - m_consumed.load(std::memory_order_acquire);
    // A block is never written in part; one that exactly fills the ring still fits.
    if (fill + count > capacity) {
        m_droppedFrames.fetch_add(count, std::memory_order_relaxed);
        return;
    }

    const std::int64_t anchors = m_anchorCount.load(std::memory_order_relaxed);
    bool needsAnchor = anchors == 0 || m_needsAnchor.load(std::memory_order_relaxed);
    if (!needsAnchor) {
        const std::int64_t slot = (anchors - 1) % anchorSlots;
        const double predicted = m_anchorTimes[slot] +
                                 static_cast<double>(written - m_anchorFrames[slot]) / rate;
        needsAnchor = std::abs(time - predicted) > continuityTolerance;
    }
    // The table still holds 256 anchors the reader may need: the oldest cannot be overwritten.
    if (needsAnchor &&
        anchors - m_readerAnchor.load(std::memory_order_acquire) >= anchorSlots) {
        m_droppedFrames.fetch_add(count, std::memory_order_relaxed);
        return;
    }

    copyIntoRing(m_buffer.get(), written, samples, count);
    if (needsAnchor) {
        const std::int64_t slot = anchors % anchorSlots;
        m_anchorFrames[slot] = written;
        m_anchorTimes[slot] = time;
        m_anchorCount.store(anchors + 1, std::memory_order_release);
        m_needsAnchor.store(false, std::memory_order_relaxed);
    }
    m_written.store(written + count, std::memory_order_release);
}

ClipAudioTap::ReadResult ClipAudioTap::read(float* destination, std::int64_t maxCount) noexcept {
    std::int64_t consumed = m_consumed.load(std::memory_order_relaxed);
    // Written before the anchors: every anchor within what was written is then seen, so no read
    // runs across one.
    const std::int64_t written = m_written.load(std::memory_order_acquire);
    const std::int64_t anchors = m_anchorCount.load(std::memory_order_acquire);
    std::int64_t anchor = m_readerAnchor.load(std::memory_order_relaxed);
    if (anchor >= anchors) return {};
    // A producer that saw the tap armed just before a disarm can finish its block after the next
    // arm(), behind the reader's start and without an anchor of this clip: its samples carry no
    // time of the clip's, so the clip starts at its first anchor and they count as dropped.
    if (const std::int64_t first = m_anchorFrames[anchor % anchorSlots]; consumed < first) {
        m_droppedFrames.fetch_add(first - consumed, std::memory_order_relaxed);
        consumed = first;
        m_consumed.store(consumed, std::memory_order_release);
    }
    std::int64_t count = std::min(maxCount, written - consumed);
    if (count < 1) return {};

    // One read never crosses an anchor: it ends where the next stretch begins.
    while (anchor < anchors - 1) {
        const std::int64_t next = m_anchorFrames[(anchor + 1) % anchorSlots];
        if (consumed < next) {
            count = std::min(count, next - consumed);
            break;
        }
        ++anchor;
    }
    m_readerAnchor.store(anchor, std::memory_order_release);

    const std::int64_t slot = anchor % anchorSlots;
    const double time =
        m_anchorTimes[slot] + static_cast<double>(consumed - m_anchorFrames[slot]) / rate;
    copyFromRing(m_buffer.get(), consumed, destination, count);
    m_consumed.store(consumed + count, std::memory_order_release);
    return {count, time};
}

}  // namespace tessora
