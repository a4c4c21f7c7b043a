#pragma once
// Our share of a job's threads: parallel(n, ...) splits [0, n) into contiguous parts, the calling
// thread works the first and the helpers the rest. OpenBLAS gets the same thread count and runs
// only between parallel() calls, never inside one, so the two never nest.
// Thread: parallel() from one thread at a time (the translator's worker); helpers are labelled
// "seq2seq rechnen", wait briefly by spinning and then sleep; the destructor joins them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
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

    // Parts hold at least `mindestens` items, so small work stays on the calling thread. The
    // part function must not throw and must not call parallel().
    void parallel(std::size_t n, std::size_t mindestens, const Teil& teil);

private:
    void helfen(std::size_t nummer);

    std::vector<std::thread> m_helfer;
    // one job at a time: written before m_runde is raised, read after it was seen
    const Teil* m_teil = nullptr;
    std::size_t m_n = 0;
    std::size_t m_teile = 0;
    std::atomic<std::uint64_t> m_runde{0};
    std::atomic<std::size_t> m_offen{0};
    std::atomic<bool> m_ende{false};
};

}  // namespace tessora::seq2seq
