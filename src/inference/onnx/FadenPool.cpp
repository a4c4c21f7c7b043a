#include "inference/onnx/FadenPool.h"

#include <algorithm>
#include <immintrin.h>
#include <pthread.h>

namespace tessora::onnx {

namespace {

// Polls fertig() for up to FadenPool::spinZeit; true once it held.
template <class Bedingung>
bool pollt(Bedingung fertig) {
    const auto ende = std::chrono::steady_clock::now() + FadenPool::spinZeit;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (fertig()) return true;
            _mm_pause();
        }
        if (std::chrono::steady_clock::now() >= ende) return fertig();
    }
}

}  // namespace

FadenPool& FadenPool::prozess() {
    static FadenPool pool;
    return pool;
}

int FadenPool::mindestens(int faeden) {
    std::lock_guard lock(sperre);
    while (static_cast<int>(m_arbeiter.size()) + 1 < faeden) {
        m_arbeiter.emplace_back([this] {
            pthread_setname_np(pthread_self(), "onnx-faden");
            arbeite();
        });
    }
    return static_cast<int>(m_arbeiter.size()) + 1;
}

FadenPool::~FadenPool() {
    {
        std::lock_guard lock(sperre);
        m_halt = true;
    }
    m_wecker.notify_all();
    for (auto& t : m_arbeiter) t.join();
}

void FadenPool::fuehreAus(Auftrag& auftrag, int teil, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    std::exception_ptr fehler;
    try {
        (*auftrag.aufgabe)(teil);
    } catch (...) {
        fehler = std::current_exception();
    }
    lock.lock();
    if (fehler && !auftrag.fehler) auftrag.fehler = fehler;
    if (auftrag.fertig.fetch_add(1, std::memory_order_release) + 1 == auftrag.teile)
        auftrag.erledigt.notify_all();
}

FadenPool::Auftrag* FadenPool::offenerAuftrag() const {
    for (Auftrag* auftrag : m_auftraege)
        if (auftrag->plaetze > 0) return auftrag;
    return nullptr;
}

void FadenPool::arbeite() {
    std::unique_lock lock(sperre);
    for (;;) {
        Auftrag* offen = offenerAuftrag();
        if (!offen && !m_halt) {
            // poll for the next job first; sleep only when none came
            const std::uint64_t stand = m_gestellt.load(std::memory_order_relaxed);
            lock.unlock();
            const bool neu =
                pollt([&] { return m_gestellt.load(std::memory_order_acquire) != stand; });
            lock.lock();
            if (!neu) {
                ++m_schlafend;
                m_wecker.wait(lock, [&] { return m_halt || offenerAuftrag() != nullptr; });
                --m_schlafend;
            }
            continue;
        }
        if (!offen) return;
        // a seat in the job: this worker takes its parts until none is left
        Auftrag& auftrag = *offen;
        --auftrag.plaetze;
        while (auftrag.naechster < auftrag.teile) {
            const int teil = auftrag.naechster++;
            if (auftrag.naechster >= auftrag.teile)
                m_auftraege.erase(std::find(m_auftraege.begin(), m_auftraege.end(), &auftrag));
            // the job's owner waits for this part under the same lock, so the job outlives it;
            // once the last part is taken the job is not touched again
            fuehreAus(auftrag, teil, lock);
        }
    }
}

void FadenPool::verteile(int teile, const std::function<void(int)>& aufgabe, int faeden) {
    if (teile <= 0) return;
    std::unique_lock lock(sperre);
    const int plaetze = std::min(faeden > 0 ? faeden - 1 : teile - 1, teile - 1);
    if (plaetze <= 0 || m_arbeiter.empty()) {
        lock.unlock();
        for (int i = 0; i < teile; ++i) aufgabe(i);
        return;
    }
    Auftrag auftrag;
    auftrag.aufgabe = &aufgabe;
    auftrag.teile = teile;
    auftrag.plaetze = plaetze;
    m_auftraege.push_back(&auftrag);
    m_gestellt.fetch_add(1, std::memory_order_release);
    // polling workers see the job by themselves; only sleeping ones need waking
    const int helfer = std::min(plaetze, m_schlafend);
    for (int i = 0; i < helfer; ++i) m_wecker.notify_one();
    while (auftrag.naechster < auftrag.teile) {
        const int teil = auftrag.naechster++;
        if (auftrag.naechster >= auftrag.teile)
            m_auftraege.erase(std::find(m_auftraege.begin(), m_auftraege.end(), &auftrag));
        fuehreAus(auftrag, teil, lock);
    }
    if (auftrag.fertig.load(std::memory_order_acquire) < auftrag.teile) {
        lock.unlock();
        pollt([&] { return auftrag.fertig.load(std::memory_order_acquire) == auftrag.teile; });
        // the lock again also waits until the last worker let go of the job
        lock.lock();
        auftrag.erledigt.wait(lock, [&] { return auftrag.fertig == auftrag.teile; });
    }
    if (auftrag.fehler) std::rethrow_exception(auftrag.fehler);
}

}  // namespace tessora::onnx
