#pragma once
// Carries the sound the virtual microphone sends into a clip that is being recorded: a ring of
// four seconds of 48 kHz mono floats with a table of time anchors that tells, for every stretch
// of samples, at which moment on the monotonic host clock its first sample was captured.
// Thread: write() on the microphone renderer's real-time thread (the one producer; no lock, no
// allocation); read() on the clip recorder's queue (the one consumer); arm() and disarm() on the
// main thread, arm() only while the producer is idle or the tap disarmed. All memory is taken at
// creation.

#include <atomic>
#include <cstdint>
#include <memory>

namespace tessora {

class ClipAudioTap final {
public:
    static constexpr double rate = 48000;
    // Four seconds.
    static constexpr std::int64_t capacity = 192000;
    static constexpr std::int64_t anchorSlots = 256;
    // The largest difference between a block's time and the last anchor's prediction for it
    // that still counts as the same stretch.
    static constexpr double continuityTolerance = 0.01;

    struct ReadResult {
        std::int64_t count = 0;
        // Host time in seconds of the first copied sample; 0 when nothing was read.
        double time = 0;

        bool operator==(const ReadResult&) const = default;
    };

    ClipAudioTap();
    ClipAudioTap(const ClipAudioTap&) = delete;
    ClipAudioTap& operator=(const ClipAudioTap&) = delete;

    // Main thread, while disarmed: forgets what the previous clip left unread and resets the
    // drop count; the next written block opens a new anchor.
    void arm() noexcept;
    // Main thread: the producer stops at once; what is in the ring stays readable.
    void disarm() noexcept;
    bool armed() const noexcept { return m_armed.load(std::memory_order_acquire); }

    // Producer: `count` samples (>= 1) whose first was captured at host time `time` seconds.
    // Does nothing while disarmed; a block that does not fit whole, or that needs an anchor
    // while the table is full of anchors the reader may still need, or whose time is not
    // finite, is dropped and counted.
    // Loads `armed` once, so a block is either fully written or fully ignored.
    void write(const float* samples, std::int64_t count, double time) noexcept;

    // Consumer: copies up to `maxCount` samples, never across an anchor; (0, 0) when nothing
    // can be read. A clip starts at its first anchor: samples before it are dropped and counted.
    ReadResult read(float* destination, std::int64_t maxCount) noexcept;

    // Samples discarded since the last arm.
    std::int64_t droppedFrames() const noexcept {
        return m_droppedFrames.load(std::memory_order_relaxed);
    }
    // Samples ever written, and anchors ever written (for tests and the recorder's log).
    std::int64_t written() const noexcept { return m_written.load(std::memory_order_acquire); }
    std::int64_t anchorCount() const noexcept {
        return m_anchorCount.load(std::memory_order_acquire);
    }

private:
    const std::unique_ptr<float[]> m_buffer;
    std::atomic<std::int64_t> m_written{0};
    std::atomic<std::int64_t> m_consumed{0};
    std::atomic<bool> m_armed{false};
    std::atomic<std::int64_t> m_droppedFrames{0};
    const std::unique_ptr<std::int64_t[]> m_anchorFrames;
    const std::unique_ptr<double[]> m_anchorTimes;
    std::atomic<std::int64_t> m_anchorCount{0};
    // Set by arm(), cleared by the producer; atomic because a producer that loaded `armed` just
    // before a disarm may still be writing when the next arm() comes.
    std::atomic<bool> m_needsAnchor{true};
    std::atomic<std::int64_t> m_readerAnchor{0};

    static_assert(std::atomic<std::int64_t>::is_always_lock_free);
    static_assert(std::atomic<bool>::is_always_lock_free);
};

}  // namespace tessora
