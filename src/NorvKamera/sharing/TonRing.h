#pragma once
// Lock-free ring of mono float samples from exactly one producing thread to exactly one
// consuming thread, with 64-bit running positions, a count of samples refused because the ring
// was full, and the host time at which the last timed read's first sample plays.
// Thread: write on the producer only; read and skip on the consumer only (skip also while no
// consumer runs); available and the position and anchor getters on any thread. All four calls
// are real-time safe. The constructor allocates the slots once and throws
// std::invalid_argument for a capacity that is not a power of two.

#include <atomic>
#include <cstdint>
#include <memory>

namespace tessora {

class TonRing {
public:
    explicit TonRing(std::int64_t capacity);
    TonRing(const TonRing&) = delete;
    TonRing& operator=(const TonRing&) = delete;

    // Stores min(free space, count) samples and returns their number; the newest samples of the
    // call that do not fit are counted in dropped(). A null source writes zeros.
    std::int64_t write(const float* source, std::int64_t count) noexcept;
    // Copies at most `count` samples and returns their number; the rest of `destination` stays
    // untouched. hostTime > 0 (seconds, the host clock) is when the first copied sample plays: it
    // becomes the anchor, even when nothing was copied. A count below 1 copies nothing.
    std::int64_t read(float* destination, std::int64_t count, double hostTime) noexcept;
    // Discards up to `count` samples without copying; a count below 1 discards nothing.
    std::int64_t skip(std::int64_t count) noexcept;
    // Samples written and not yet consumed.
    std::int64_t available() const noexcept;

    std::int64_t capacity() const noexcept { return m_capacity; }
    // Where the next written sample will lie.
    std::int64_t writePos() const noexcept { return m_writePos.load(std::memory_order_acquire); }
    std::int64_t readPos() const noexcept { return m_readPos.load(std::memory_order_acquire); }
    // Only ever grows.
    std::int64_t dropped() const noexcept { return m_dropped.load(std::memory_order_relaxed); }
    // The bits of a double: host time at which the sample at readAnchor() plays; 0 until the
    // first timed read. Read this first, then readAnchor(); the two are not one unit.
    std::uint64_t readHostBits() const noexcept {
        return m_readHostBits.load(std::memory_order_acquire);
    }
    std::int64_t readAnchor() const noexcept {
        return m_readAnchor.load(std::memory_order_relaxed);
    }

private:
    static_assert(std::atomic<std::int64_t>::is_always_lock_free);
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

    const std::int64_t m_capacity;
    const std::int64_t m_mask;
    const std::unique_ptr<float[]> m_buffer;

    // Each side's position on its own cache line, so the two threads do not fight over one.
    alignas(64) std::atomic<std::int64_t> m_writePos{0};
    std::atomic<std::int64_t> m_dropped{0};
    alignas(64) std::atomic<std::int64_t> m_readPos{0};
    std::atomic<std::uint64_t> m_readHostBits{0};
    std::atomic<std::int64_t> m_readAnchor{0};
};

}  // namespace tessora
