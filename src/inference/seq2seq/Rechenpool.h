#pragma once
// A job's threads: parallel(n, ...) splits [0, n) into blocks that the calling thread and the
// helpers take one by one, so a helper the system has put aside delays nothing it has not begun.
// OpenBLAS runs single-threaded inside the blocks: its own threads would keep spinning after
// every call and compete with these, and the two must never nest.
// Thread: parallel() from one thread at a time (the translator's worker); helpers are labelled
// "seq2seq rechnen", wait briefly by spinning and then sleep; the destructor joins them.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessora::seq2seq {

class Rechenpool {
public:
    using Teil = std::function<void(std::size_t anfang, std::size_t ende)>;

    explicit Rechenpool(std::size_t threads);
    ~Rechenpool();
    Rechenpool(const Rechenpool&) = delete;
    Rechenpool& operator=(const Rechenpool&) = delete;

    std::size_t threads() const { return m_helfer.size() + 1; }

    // Blocks hold at least `mindestens` items, so small work stays on the calling thread. The
    // part function must not throw and must not call parallel().
    void parallel(std::size_t n, std::size_t mindestens, const Teil& teil);

private:
    void helfen();
    // Takes blocks of the job of this generation until none is left.
    void arbeite(std::uint32_t generation);

    std::vector<std::thread> m_helfer;
    // The job: written before its generation is published, read after it was seen.
    std::atomic<const Teil*> m_teil{nullptr};
    std::atomic<std::size_t> m_n{0};
    std::atomic<std::size_t> m_bloecke{0};
    // generation in the upper half, the next block to take in the lower; never waited on
    std::atomic<std::uint64_t> m_zustand{0};
    std::atomic<std::uint32_t> m_signal{0};  // the generation to work on
    std::atomic<std::uint32_t> m_fertig{0};  // blocks done in this generation
    std::uint32_t m_generation = 0;
    std::atomic<bool> m_ende{false};
    // Sleeping after the spin: the waiter checks its value under the lock, and whoever changes
    // it takes the lock before notifying, so no wake-up is lost between check and sleep.
    std::mutex sperre;
    std::condition_variable m_neueArbeit;
    std::condition_variable m_arbeitFertig;
};

}  // namespace tessora::seq2seq
