/*
 * Plays the samples on a thread of its own, which first waits for the release check and then
 * follows the host clock. Each block is resampled twice, to 16 kHz for recognition and to 48 kHz
 * for the original. m_spielt asks the thread to run and m_fertig reports that the file reached its
 * end. The level counters are shared with the caller that collects them.
 */
#include "WavSpieler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "NorvKamera/speech/StreamResampler.h"
#include "base/HostClock.h"

namespace zudadavizerprobe {

namespace {

// The most source frames per resampling call; the output buffers in spiele are sized from it.
constexpr std::int64_t block = 1024;
constexpr double schrittS = 0.01;

}  // namespace

WavSpieler::WavSpieler(Einstellung einstellung, std::vector<float> proben, int rate,
                       std::function<bool()> freigabe)
    : m_einstellung(std::move(einstellung)),
      m_proben(std::move(proben)),
      m_rate(rate),
      m_freigabe(std::move(freigabe)) {}

WavSpieler::~WavSpieler() { stoppe(); }

std::vector<tessora::SystemtonAbgriff::Prozess> WavSpieler::prozesse() const {
    if (!m_spielt.load()) return {};
    return {{"wav", 1}};
}

tessora::base::Expected<bool, tessora::ZudadavizerFehler> WavSpieler::starte() {
    // The exchange lets just one start create the thread; assigning over a thread that is still
    // joinable would end the process.
    if (m_spielt.exchange(true)) return true;
    m_thread = std::thread([this] { spiele(); });
    return true;
}

void WavSpieler::stoppe() {
    // The flag has to fall before the join, or the join would last until the file is played out.
    m_spielt.store(false);
    if (m_thread.joinable()) m_thread.join();
}

tessora::SystemtonAbgriff::Zaehler WavSpieler::zaehlerAbholen() {
    std::lock_guard lock(sperre);
    // Taking the counters also resets them, so each call covers the time since the previous one.
    return std::exchange(m_zaehler, Zaehler{});
}

bool WavSpieler::laeuft() const { return m_spielt.load() && !m_fertig.load(); }

void WavSpieler::spiele() {
    tessora::StreamResampler zu16(block, m_rate, 16000);
    tessora::StreamResampler zu48(block, m_rate, 48000);
    // With a step of 3, 1024 frames need 342 places, and two spare ones make 344.
    std::vector<float> aus16(static_cast<std::size_t>(std::ceil(block / zu16.step())) + 2);
    std::vector<float> aus48(static_cast<std::size_t>(std::ceil(block / zu48.step())) + 2);
    while (m_spielt.load() && m_freigabe && !m_freigabe()) {
        std::this_thread::sleep_for(std::chrono::duration<double>(schrittS));
    }
    // The clock starts after the release, so the time spent waiting isn't caught up in a burst.
    const double anfang = tessora::base::HostClock::monotonicSeconds();
    std::size_t stelle = 0;
    while (m_spielt.load() && stelle < m_proben.size()) {
        const double vergangen = tessora::base::HostClock::monotonicSeconds() - anfang;
        // The target comes from the total time elapsed, so late wake-ups don't add up: after 0.5 s
        // at 48000 Hz it is 24000, however long each sleep took.
        const auto soll = std::min(m_proben.size(), static_cast<std::size_t>(vergangen * m_rate));
        while (stelle < soll) {
            // A backlog is written in pieces that fit the buffers: 2500 due frames go out as 1024,
            // 1024 and 452.
            const auto n = static_cast<std::int64_t>(std::min<std::size_t>(block, soll - stelle));
            const float* quelle = m_proben.data() + stelle;
            m_einstellung.erkennung->write(aus16.data(), zu16.process(quelle, n, aus16.data()));
            const std::int64_t n48 = zu48.process(quelle, n, aus48.data());
            if (m_einstellung.original) m_einstellung.original->write(aus48.data(), n48);
            float spitze = 0;
            for (std::int64_t i = 0; i < n48; ++i) spitze = std::max(spitze, std::abs(aus48[i]));
            {
                std::lock_guard lock(sperre);
                m_zaehler.rahmen += n48;
                m_zaehler.spitze = std::max(m_zaehler.spitze, spitze);
            }
            stelle += static_cast<std::size_t>(n);
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(schrittS));
    }
    // A stop halfway leaves m_fertig unset.
    if (stelle >= m_proben.size()) m_fertig.store(true);
}

}  // namespace zudadavizerprobe
