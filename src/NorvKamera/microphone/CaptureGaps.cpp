/*
 * Predicts from each buffer's start tick and length when the next one is due, and turns a late
 * arrival into a count of lost input frames.
 */
#include "NorvKamera/microphone/CaptureGaps.h"

#include <cmath>

namespace tessora {

std::int64_t CaptureGaps::missed(std::uint64_t ticks, std::uint32_t rateNum,
                                 std::uint32_t rateDenom, std::int64_t frames) {
    if (rateNum == 0 || rateDenom == 0 || !(m_inputRate > 0) || frames < 0) {
        reset();
        return 0;
    }
    const double secondsPerTick = double(rateNum) / double(rateDenom);
    const double now = double(ticks);
    std::int64_t gap = 0;
    if (m_expected >= 0 && now > m_expected) {
        const double seconds = (now - m_expected) * secondsPerTick;
        // Half a frame and less is rounding between the two rates.
        if (seconds <= longestGapSeconds) gap = std::llround(seconds * m_inputRate);
    }
    // With ticks of 1/48000 s at 48 kHz, 480 frames at tick 1000 make 1480 due; a next buffer at
    // 1960 counts 480 missed.
    m_expected = now + double(frames) / m_inputRate / secondsPerTick;
    return gap;
}

}  // namespace tessora
