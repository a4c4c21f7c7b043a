#pragma once
// The probe's reader of the tap's two rings: a thread "systemton-probe.ringe" that drains each
// ring every 20 ms and appends its samples as raw 32-bit floats to a file, so a test can compare
// them with what the meeting program played. A ring without a file is drained and dropped, so the
// tap never finds it full.
// Thread: construct and stoppe on one thread; the reader is the rings' only consumer.

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessora {
class TonRing;
}

namespace tessora::systemtonprobe {

class RingDateien {
public:
    struct Ziel {
        std::shared_ptr<TonRing> ring;  // none: nothing to read
        std::string datei;              // empty: read and drop
    };

    // Empty when every file could be created, else the failing path's message.
    std::string starte(std::vector<Ziel> ziele);
    // Reads what is left, closes the files and joins; safe twice.
    void stoppe();
    ~RingDateien();

private:
    struct Offen {
        std::shared_ptr<TonRing> ring;
        std::FILE* datei = nullptr;
    };

    void lies();
    void leere();

    std::vector<Offen> m_offen;
    std::atomic<bool> m_weiter{false};
    std::thread m_leser;
};

}  // namespace tessora::systemtonprobe
