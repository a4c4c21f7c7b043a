#pragma once
// The one pool of worker threads per process that every Sitzung shares. verteile() hands the
// parts of one job out and works on them itself too, so a job with n parts keeps at most n
// threads busy and a pool of n - 1 workers serves n threads of compute. Several threads may hand
// out jobs at once. Thread: any; workers "onnx-faden" live until the process ends.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessora::onnx {

class FadenPool {
public:
    static FadenPool& prozess();

    // Makes sure `faeden` threads compute (the caller and faeden - 1 workers); never shrinks.
    // Returns the count now in force.
    int mindestens(int faeden);

    // Runs aufgabe(0) … aufgabe(teile - 1) and returns when all are done; the first exception a
    // part threw is thrown again here after the others finished.
    void verteile(int teile, const std::function<void(int)>& aufgabe);

    FadenPool(const FadenPool&) = delete;
    FadenPool& operator=(const FadenPool&) = delete;
    ~FadenPool();

private:
    FadenPool() = default;

    struct Auftrag {
        const std::function<void(int)>* aufgabe = nullptr;
        int teile = 0;
        int naechster = 0;  // the next part nobody took yet
        int fertig = 0;
        std::exception_ptr fehler;
        std::condition_variable erledigt;
    };

    void arbeite();
    // Runs part `teil` with the lock released; counts it done with the lock held again.
    void fuehreAus(Auftrag& auftrag, int teil, std::unique_lock<std::mutex>& lock);

    std::mutex sperre;
    std::condition_variable m_wecker;
    std::deque<Auftrag*> m_auftraege;
    std::vector<std::thread> m_arbeiter;
    bool m_halt = false;
};

}  // namespace tessora::onnx
