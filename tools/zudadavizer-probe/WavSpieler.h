#pragma once
// The probe's system-audio source: plays a file at real-time pace into the hearing direction's
// 16 kHz recognition ring and the 48 kHz original ring, as the tap of the meeting programs would.
// Its follower starts and stops the playing.
// Thread: the playing thread is the rings' one writer; the counters under sperre.

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "NorvKamera/speech/SystemtonFolger.h"
#include "NorvKamera/speech/SystemtonQuelle.h"

namespace zudadavizerprobe {

class WavSpieler final : public tessora::SystemtonQuelle {
public:
    WavSpieler(Einstellung einstellung, std::vector<float> proben, int rate);
    ~WavSpieler() override;

    Zaehler zaehlerAbholen() override;
    bool laeuft() const override;

    void starte();
    void stoppe();
    // The whole file has been written.
    bool fertig() const { return m_fertig.load(); }

private:
    void spiele();

    const Einstellung m_einstellung;
    const std::vector<float> m_proben;
    const int m_rate;
    std::thread m_thread;
    std::atomic<bool> m_spielt{false};
    std::atomic<bool> m_fertig{false};

    mutable std::mutex sperre;
    Zaehler m_zaehler;
};

class WavFolger final : public tessora::SystemtonFolger {
public:
    explicit WavFolger(std::shared_ptr<WavSpieler> spieler) : m_spieler(std::move(spieler)) {}
    void starte() override { m_spieler->starte(); }
    void stoppe() override { m_spieler->stoppe(); }

private:
    const std::shared_ptr<WavSpieler> m_spieler;
};

}  // namespace zudadavizerprobe
