#pragma once
// The one pool of worker threads per process that every Sitzung shares. verteile() hands the
// parts of one job out and works on them itself too, so a job with n parts keeps at most n
// threads busy (fewer when the job says so: a session's thread count) and a pool of n - 1
// workers serves n threads of compute. A worker that joined a job takes its parts one after
// another until none is left. Several threads may hand out jobs at once. A run hands out one
// job per node, thousands per second: a worker that ran out of parts and the caller waiting for
// the last ones poll for a short while (spinZeit) before they sleep, since waking a sleeping
// thread costs more than many small nodes take.
// Thread: any; workers "onnx-faden" live until the process ends.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessora::onnx {

class FadenPool {
public:
    // How long a thread polls before it sleeps: well above the gap between two nodes of a run
    // and above the nodes that run on one thread. In a virtual machine a sleeping core takes long
    // to wake; with 200 µs the encoder's products waited for their parts on short segments.
    static constexpr std::chrono::microseconds spinZeit{2000};

    static FadenPool& prozess();

    // Makes sure `faeden` threads compute (the caller and faeden - 1 workers); never shrinks.
    // Returns the count now in force.
    int mindestens(int faeden);

    // Runs aufgabe(0) … aufgabe(teile - 1) on at most `faeden` threads (the caller included;
    // 0: as many as there are parts) and returns when all are done; the first exception a part
    // threw is thrown again here after the others finished. Threads take the parts one after
    // another, so more parts than threads even out a thread that falls behind.
    void verteile(int teile, const std::function<void(int)>& aufgabe, int faeden = 0);

    FadenPool(const FadenPool&) = delete;
    FadenPool& operator=(const FadenPool&) = delete;
    ~FadenPool();

private:
    FadenPool() = default;

    struct Auftrag {
        const std::function<void(int)>* aufgabe = nullptr;
        int teile = 0;
        int naechster = 0;  // the next part nobody took yet
        int plaetze = 0;    // how many more workers may join
        std::atomic<int> fertig{0};  // counted with the lock held, polled without it
        std::exception_ptr fehler;
        std::condition_variable erledigt;
    };

    void arbeite();
    // The first job a worker may still join, or null; with the lock held.
    Auftrag* offenerAuftrag() const;
    // Runs part `teil` with the lock released; counts it done with the lock held again.
    void fuehreAus(Auftrag& auftrag, int teil, std::unique_lock<std::mutex>& lock);

    std::mutex sperre;
    std::condition_variable m_wecker;
    std::deque<Auftrag*> m_auftraege;
    std::vector<std::thread> m_arbeiter;
    std::atomic<std::uint64_t> m_gestellt{0};  // jobs handed out so far, polled without the lock
    int m_schlafend = 0;                        // workers waiting on m_wecker
    bool m_halt = false;
};

}  // namespace tessora::onnx
