#pragma once
// The graph cycles that went by without the node's read (skipped under load, or left without a
// free buffer), and how far they may move the device's sample time on. A device clock keeps
// running through them; without that each miss would leave reading a quantum further behind
// the writer for as long as the slow clock trim takes to win it back.
// Thread: PipeWire RT (process only); reset on the daemon's main loop while the node's IO is
// stopped, so the fields are atomics only for that hand-over.

#include <atomic>
#include <cstdint>

namespace tessora::microphone {

class MissedCycles final {
public:
    // At StartIO: no cycle seen, nothing missed.
    void reset();
    // A cycle beginning at the graph clock's position `at`, `duration` frames long. A gap after
    // the cycle before counts as missed frames; a jump that is no skipped cycle (another
    // driver took over) counts as at most the target fill.
    void cycle(std::uint64_t at, std::uint64_t duration);
    // After a read that left `fillFrames` in the ring: the missed frames the sample time moves
    // on by now. Only as far as the fill lies above its target, so a writer held up by the same
    // load is never overtaken.
    std::uint64_t catchUp(std::int64_t fillFrames);
    std::uint64_t pending() const { return m_missed.load(std::memory_order_relaxed); }

private:
    // The position at which the cycle after the last one begins (0 before the first).
    std::atomic<std::uint64_t> m_next{0};
    std::atomic<std::uint64_t> m_missed{0};
};

}  // namespace tessora::microphone
