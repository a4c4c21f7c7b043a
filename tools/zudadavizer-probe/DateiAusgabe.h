#pragma once
// The probe's hearing output: runs the hearing output's render function at playback pace in
// 480-frame buffers and keeps what it played, and the voice alone as the voice ring gave it.
// Thread: the render thread is the rings' one reader; the recordings are read after stoppe.

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "NorvKamera/interpreter/Zudadavizer.h"

namespace zudadavizerprobe {

class DateiAusgabe final : public tessora::Zudadavizer::Ausgabe {
public:
    static constexpr std::int64_t puffer = 480;

    explicit DateiAusgabe(tessora::Zudadavizer::AusgabeTeile teile);
    ~DateiAusgabe() override;

    tessora::base::Expected<void, tessora::ZudadavizerFehler> starte() override;
    void stoppe() override;

    // After stoppe.
    const std::vector<float>& gespielt() const { return m_gespielt; }
    const std::vector<float>& stimme() const { return m_stimme; }

private:
    void spiele();

    const tessora::Zudadavizer::AusgabeTeile m_teile;
    // The voice passes through here on its way to the mixer, so the probe hears it alone.
    tessora::TonRing m_zwischen{8192};
    std::thread m_thread;
    std::atomic<bool> m_spielt{false};
    std::vector<float> m_gespielt;
    std::vector<float> m_stimme;
};

}  // namespace zudadavizerprobe
