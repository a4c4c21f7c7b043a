#pragma once
// The probe's system-audio source: plays a file at real-time pace into the hearing direction's
// 16 kHz recognition ring and the 48 kHz original ring, as the tap of the meeting programs would.
// A real follower (without listeners or board) starts and stops it like a tap. With a release
// check, playing begins only once it answers true (polled every 10 ms on the playing thread).
// Thread: the playing thread is the rings' one writer; the counters under sperre.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "NorvKamera/speech/SystemtonAbgriff.h"
#include "NorvKamera/speech/SystemtonQuelle.h"

namespace zudadavizerprobe {

class WavSpieler final : public tessora::SystemtonAbgriff {
public:
    using Einstellung = tessora::SystemtonQuelle::Einstellung;

    WavSpieler(Einstellung einstellung, std::vector<float> proben, int rate,
               std::function<bool()> freigabe = {});
    ~WavSpieler() override;

    const std::vector<std::string>& praefixe() const override { return m_einstellung.praefixe; }
    bool stumm() const override { return m_einstellung.stumm; }
    std::vector<Prozess> prozesse() const override;
    // Starts playing (once; a second start keeps playing) and answers true.
    tessora::base::Expected<bool, tessora::ZudadavizerFehler> starte() override;
    void stoppe() override;
    // The file stands for one program.
    std::vector<std::int32_t> passendePids() override { return {1}; }
    Zaehler zaehlerAbholen() override;
    bool laeuft() const override;

    // The whole file has been written.
    bool fertig() const { return m_fertig.load(); }

private:
    void spiele();

    const Einstellung m_einstellung;
    const std::vector<float> m_proben;
    const int m_rate;
    const std::function<bool()> m_freigabe;
    std::thread m_thread;
    std::atomic<bool> m_spielt{false};
    std::atomic<bool> m_fertig{false};

    mutable std::mutex sperre;
    Zaehler m_zaehler;
};

}  // namespace zudadavizerprobe
