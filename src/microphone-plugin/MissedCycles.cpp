/*
 * Keeps a debt of frames the graph clock passed between cycles, which catchUp pays off as far as
 * the ring's fill allows.
 */
#include "microphone-plugin/MissedCycles.h"

#include <algorithm>

#include "microphone-plugin/DeviceConstants.h"

namespace tessora::microphone {

void MissedCycles::reset() {
    m_next.store(0, std::memory_order_relaxed);
    m_missed.store(0, std::memory_order_relaxed);
}

void MissedCycles::cycle(std::uint64_t at, std::uint64_t duration) {
    const std::uint64_t expected = m_next.load(std::memory_order_relaxed);
    // A position behind the expected one adds nothing; counting simply resumes from there.
    if (expected != 0 && at > expected) {
        const auto target = std::uint64_t(timing::targetFillFrames);
        // The cap limits the running sum, not just this gap.
        m_missed.store(std::min(m_missed.load(std::memory_order_relaxed) + (at - expected), target),
                       std::memory_order_relaxed);
    }
    m_next.store(at + duration, std::memory_order_relaxed);
}

std::uint64_t MissedCycles::catchUp(std::int64_t fillFrames) {
    const std::uint64_t missed = m_missed.load(std::memory_order_relaxed);
    const std::int64_t excess = fillFrames - timing::targetFillFrames;
    if (missed == 0 || excess <= 0) return 0;
    // With 500 missed and 200 in excess, 200 are taken and 300 wait for later reads.
    const std::uint64_t taken = std::min(missed, std::uint64_t(excess));
    m_missed.store(missed - taken, std::memory_order_relaxed);
    return taken;
}

}  // namespace tessora::microphone
