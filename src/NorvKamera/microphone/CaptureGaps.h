#pragma once
// The input a capture stream never saw: graph cycles that went by while the capture's real-time
// thread was held up (a busy machine, a stalled virtual CPU) deliver no buffer, and their frames
// are lost. Counted from the graph clock each buffer carries, so that the renderer can put as
// much silence in their place: the ring's count then keeps pace with the graph, and the
// microphone plug-in's read distance holds instead of running dry and locking anew.
// Thread: the capture's real-time thread (no allocation, no lock); reset while it is stopped.

#include <cstdint>

namespace tessora {

class CaptureGaps final {
public:
    // Longer gaps are no held-up cycles but a new clock (another driver, a suspended graph):
    // nothing is filled in for them.
    static constexpr double longestGapSeconds = 0.2;

    explicit CaptureGaps(double inputRate) : m_inputRate(inputRate) {}

    // A buffer of `frames` input frames whose cycle began at `ticks` of the graph clock, one
    // tick lasting rateNum / rateDenom seconds: the input frames that went by without a buffer
    // since the last one. 0 for the first buffer, without a clock, for a clock that went back
    // and for a gap above longestGapSeconds.
    std::int64_t missed(std::uint64_t ticks, std::uint32_t rateNum, std::uint32_t rateDenom,
                        std::int64_t frames);
    void reset() { m_expected = -1; }

private:
    const double m_inputRate;
    // The tick at which the next buffer is due; negative before the first.
    double m_expected = -1;
};

}  // namespace tessora
