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

// A block index no job has: nothing can be taken until the job is set up.
constexpr std::uint64_t kGeschlossen = 0xffffffffu;

std::uint32_t generationVon(std::uint64_t zustand) { return static_cast<std::uint32_t>(zustand >> 32); }

// Spins a little, then sleeps on the condition until the value is no longer `alt`.
void warteAufAenderung(const std::atomic<std::uint32_t>& wert, std::uint32_t alt, std::mutex& sperre,
                       std::condition_variable& bedingung) {
    for (int i = 0; i < kSpinRunden; ++i) {
        if (wert.load(std::memory_order_acquire) != alt) {
            return;
        }
        kurzePause();
    }
    std::unique_lock lock(sperre);
    bedingung.wait(lock, [&] { return wert.load(std::memory_order_acquire) != alt; });
}

void melde(std::mutex& sperre, std::condition_variable& bedingung) {
    { const std::lock_guard lock(sperre); }
    bedingung.notify_all();
}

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
    m_signal.fetch_add(1, std::memory_order_acq_rel);
    melde(sperre, m_neueArbeit);
    for (auto& helfer : m_helfer) {
        helfer.join();
    }
}

void Rechenpool::helfen() {
    pthread_setname_np(pthread_self(), "seq2seq rechnen");
    std::uint32_t gesehen = 0;
    for (;;) {
        warteAufAenderung(m_signal, gesehen, sperre, m_neueArbeit);
        // read after the generation: the destructor's last raise must not pass for a job
        gesehen = m_signal.load(std::memory_order_acquire);
        if (m_ende.load(std::memory_order_acquire)) {
            return;
        }
        arbeite(gesehen);
    }
}

void Rechenpool::arbeite(std::uint32_t generation) {
    std::uint64_t zustand = m_zustand.load(std::memory_order_acquire);
    for (;;) {
        if (generationVon(zustand) != generation) {
            return;
        }
        const std::size_t bloecke = m_bloecke.load(std::memory_order_acquire);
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
            melde(sperre, m_arbeitFertig);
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
    ++m_generation;
    const std::uint64_t basis = std::uint64_t{m_generation} << 32;
    // Close the last job first: a helper still holding its state could otherwise read this
    // job's block count and take one more block of that one. The release stores below make
    // whoever reads them see the closing too.
    m_zustand.store(basis | kGeschlossen, std::memory_order_seq_cst);
    m_teil.store(&teil, std::memory_order_release);
    m_n.store(n, std::memory_order_release);
    m_bloecke.store(bloecke, std::memory_order_release);
    m_fertig.store(0, std::memory_order_release);
    m_zustand.store(basis, std::memory_order_release);
    m_signal.store(m_generation, std::memory_order_release);
    melde(sperre, m_neueArbeit);
    arbeite(m_generation);
    for (std::uint32_t fertig; (fertig = m_fertig.load(std::memory_order_acquire)) != bloecke;) {
        warteAufAenderung(m_fertig, fertig, sperre, m_arbeitFertig);
    }
}

}  // namespace tessora::seq2seq
