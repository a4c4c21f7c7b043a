/*
 * Runs one range at a time on long-lived helper threads. parallel() writes the job fields and then
 * raises m_runde; a helper that sees the new round works its part and counts m_offen down, while
 * the caller works the first part and waits for zero. Helpers without a part count down too, so
 * none can still be reading the fields when the next job overwrites them.
 */
#include "inference/seq2seq/Rechenpool.h"

#include <algorithm>
#include <pthread.h>

namespace tessora::seq2seq {

namespace {

// About a tenth of a millisecond: the gap between two products of one decoding step is shorter,
// the gap between two jobs far longer.
constexpr int kSpinRunden = 4000;

inline void kurzePause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

template <class T>
void warteAufAenderung(const std::atomic<T>& wert, T alt) {
    for (int i = 0; i < kSpinRunden; ++i) {
        if (wert.load(std::memory_order_acquire) != alt) {
            return;
        }
        kurzePause();
    }
    while (wert.load(std::memory_order_acquire) == alt) {
        wert.wait(alt, std::memory_order_acquire);
    }
}

}  // namespace

Rechenpool::Rechenpool(std::size_t threads) {
    for (std::size_t nummer = 1; nummer < std::max<std::size_t>(threads, 1); ++nummer) {
        m_helfer.emplace_back([this, nummer] { helfen(nummer); });
    }
}

Rechenpool::~Rechenpool() {
    // Set before the round is raised, so a helper woken by that round sees it and leaves.
    m_ende.store(true, std::memory_order_release);
    m_runde.fetch_add(1, std::memory_order_acq_rel);
    m_runde.notify_all();
    for (auto& helfer : m_helfer) {
        helfer.join();
    }
}

void Rechenpool::helfen(std::size_t nummer) {
    pthread_setname_np(pthread_self(), "seq2seq rechnen");
    // Matches the initial m_runde, so a round raised before this thread got going is not missed.
    std::uint64_t gesehen = 0;
    for (;;) {
        warteAufAenderung(m_runde, gesehen);
        gesehen = m_runde.load(std::memory_order_acquire);
        if (m_ende.load(std::memory_order_acquire)) {
            return;
        }
        // With n = 10 and 3 parts the ranges are [0, 3), [3, 6) and [6, 10): neighbours share a
        // bound, so rounding leaves no gap.
        if (nummer < m_teile) {
            (*m_teil)(m_n * nummer / m_teile, m_n * (nummer + 1) / m_teile);
        }
        if (m_offen.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            m_offen.notify_one();
        }
    }
}

void Rechenpool::parallel(std::size_t n, std::size_t mindestens, const Teil& teil) {
    // Rounding down keeps parts large enough: 100 items with mindestens 30 make at most 3 parts.
    const std::size_t teile = std::min(threads(), n / std::max<std::size_t>(mindestens, 1));
    if (teile <= 1) {
        if (n > 0) {
            teil(0, n);
        }
        return;
    }
    m_teil = &teil;
    m_n = n;
    m_teile = teile;
    // Relaxed is enough, as raising m_runde publishes it with the job fields.
    m_offen.store(m_helfer.size(), std::memory_order_relaxed);
    m_runde.fetch_add(1, std::memory_order_acq_rel);
    m_runde.notify_all();
    teil(0, n / teile);
    for (std::size_t offen; (offen = m_offen.load(std::memory_order_acquire)) != 0;) {
        warteAufAenderung(m_offen, offen);
    }
}

}  // namespace tessora::seq2seq
