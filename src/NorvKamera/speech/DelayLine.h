#pragma once
// Delays a mono float stream by a settable number of samples, so that the virtual microphone
// can lag behind the camera picture. The line keeps recording while the delay is 0, so raising
// the delay replays real history instead of a gap of silence.
// Thread: process() on the renderer's real-time thread (noexcept, no allocation, lock or system
// call); setDelay() from the configuration code at any time. All memory is taken at creation.

#include <atomic>
#include <cstdint>
#include <vector>

namespace tessora {

class DelayLine {
public:
    // Delays are set in milliseconds of the mixing rate.
    static constexpr double rate = 48000;

    // A negative maxDelay counts as 0.
    explicit DelayLine(std::int64_t maxDelay);

    // min(maxDelay, max(0, ms / 1000 × 48000 rounded half away from zero)); NaN and ±∞ count as
    // 0 ms.
    void setDelay(double milliseconds) noexcept;
    std::int64_t requested() const noexcept { return requested_.load(std::memory_order_relaxed); }

    // Delays `count` samples in place; a count below 1 does nothing.
    void process(float* samples, std::int64_t count) noexcept;

    std::int64_t maxDelay() const noexcept { return maxDelay_; }
    std::int64_t capacity() const noexcept { return mask_ + 1; }

private:
    std::int64_t maxDelay_;
    // A power of two of at least maxDelay + 1, so a delayed sample is always still here.
    std::vector<float> buffer_;
    std::int64_t mask_;
    std::int64_t writeIndex_ = 0;
    // Changed while the line runs; read once per block, so a block never mixes two delays.
    std::atomic<std::int64_t> requested_{0};
    static_assert(std::atomic<std::int64_t>::is_always_lock_free);
};

}  // namespace tessora
