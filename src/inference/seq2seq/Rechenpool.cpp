#include "inference/seq2seq/Rechenpool.h"

#include <algorithm>
#include <cblas.h>
#include <pthread.h>

namespace tessora::seq2seq {

namespace {

// About a tenth of a millisecond: the gap between two products of one decoding step is shorter,
// the gap between two jobs far longer.
constexpr int kSpinRunden = 4000;
// Blocks per thread: enough that the others can make up for one that starts late.
constexpr std::size_t kBloeckeJeThread = 4;

inline void kurzePause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

std::uint32_t generationVon(std::uint64_t zustand) { return static_cast<std::uint32_t>(zustand >> 32); }

}  // namespace

Rechenpool::Rechenpool(std::size_t threads) {
    // a process-wide setting, the same for every pool
    openblas_set_num_threads(1);
    for (std::size_t nummer = 1; nummer < std::max<std::size_t>(threads, 1); ++nummer) {
        m_helfer.emplace_back([this] { helfen(); });
    }
}

Rechenpool::~Rechenpool() {
    m_ende.store(true, std::memory_order_release);
    m_zustand.fetch_add(std::uint64_t{1} << 32, std::memory_order_acq_rel);
    m_zustand.notify_all();
    for (auto& helfer : m_helfer) {
        helfer.join();
    }
}

void Rechenpool::helfen() {
    pthread_setname_np(pthread_self(), "seq2seq rechnen");
    std::uint32_t gesehen = 0;
    for (;;) {
        std::uint64_t zustand = m_zustand.load(std::memory_order_acquire);
        for (int i = 0; generationVon(zustand) == gesehen && i < kSpinRunden; ++i) {
            kurzePause();
            zustand = m_zustand.load(std::memory_order_acquire);
        }
        while (generationVon(zustand) == gesehen) {
            m_zustand.wait(zustand, std::memory_order_acquire);
            zustand = m_zustand.load(std::memory_order_acquire);
        }
        if (m_ende.load(std::memory_order_acquire)) {
            return;
        }
        gesehen = generationVon(zustand);
        arbeite(gesehen);
    }
}

void Rechenpool::arbeite(std::uint32_t generation) {
    std::uint64_t zustand = m_zustand.load(std::memory_order_acquire);
    for (;;) {
        if (generationVon(zustand) != generation) {
            return;
        }
        const std::size_t bloecke = m_bloecke.load(std::memory_order_relaxed);
        const std::size_t block = static_cast<std::uint32_t>(zustand);
        if (block >= bloecke) {
            return;
        }
        // a failed exchange reloads zustand; a newer generation ends the loop above
        if (!m_zustand.compare_exchange_weak(zustand, zustand + 1, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
            continue;
        }
        const std::size_t n = m_n.load(std::memory_order_relaxed);
        (*m_teil.load(std::memory_order_relaxed))(n * block / bloecke, n * (block + 1) / bloecke);
        if (m_fertig.fetch_add(1, std::memory_order_acq_rel) + 1 == bloecke) {
            m_fertig.notify_one();
        }
        zustand = m_zustand.load(std::memory_order_acquire);
    }
}

void Rechenpool::parallel(std::size_t n, std::size_t mindestens, const Teil& teil) {
    const std::size_t bloecke =
        std::min(threads() * kBloeckeJeThread, n / std::max<std::size_t>(mindestens, 1));
    if (bloecke <= 1 || m_helfer.empty()) {
        if (n > 0) {
            teil(0, n);
        }
        return;
    }
    m_teil.store(&teil, std::memory_order_relaxed);
    m_n.store(n, std::memory_order_relaxed);
    m_bloecke.store(bloecke, std::memory_order_relaxed);
    m_fertig.store(0, std::memory_order_relaxed);
    ++m_generation;
    m_zustand.store(std::uint64_t{m_generation} << 32, std::memory_order_release);
    m_zustand.notify_all();
    arbeite(m_generation);
    std::size_t fertig = m_fertig.load(std::memory_order_acquire);
    for (int i = 0; fertig != bloecke && i < kSpinRunden; ++i) {
        kurzePause();
        fertig = m_fertig.load(std::memory_order_acquire);
    }
    while (fertig != bloecke) {
        m_fertig.wait(fertig, std::memory_order_acquire);
        fertig = m_fertig.load(std::memory_order_acquire);
    }
}

}  // namespace tessora::seq2seq
