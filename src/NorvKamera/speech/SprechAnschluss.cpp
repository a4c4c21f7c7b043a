#include "NorvKamera/speech/SprechAnschluss.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace tessora {

namespace {

constexpr double mischRate = 48000;    // the virtual microphone's rate
constexpr double eingangRate = 16000;  // the recogniser's rate

std::shared_ptr<TonRing> checkedEingang(std::shared_ptr<TonRing> eingang) {
    if (!eingang) {
        throw std::invalid_argument("SprechAnschluss: Der Eingangsring fehlt.");
    }
    return eingang;
}

}  // namespace

float SprechAnschluss::duckPegel(double duckDB) {
    if (std::isnan(duckDB)) {
        throw std::invalid_argument("SprechAnschluss: Der Wert duck_db ist keine Zahl (nan).");
    }
    return static_cast<float>(std::pow(10.0, std::min(duckDB, 0.0) / 20));
}

SprechAnschluss::SprechAnschluss(std::shared_ptr<TonRing> eingang,
                                 std::shared_ptr<TonRing> uebersetzung,
                                 const VoiceOverMischer::Werte& werte)
    : eingang(checkedEingang(std::move(eingang))),
      uebersetzung(std::move(uebersetzung)),
      werte(werte),
      pegel(std::make_shared<VoiceOverMischer::Pegel>(duckPegel(werte.duckDB))) {}

std::shared_ptr<VoiceOverMischer> SprechAnschluss::letzter() const {
    const std::lock_guard lock(sperre);
    return m_letzter;
}

SprechAnschluss::Teil::Teil(const SprechAnschluss& anschluss, std::int64_t maxFrames,
                            double captureRate)
    : m_mischer(anschluss.uebersetzung
                    ? std::make_shared<VoiceOverMischer>(mischRate, anschluss.pegel,
                                                         anschluss.werte)
                    : nullptr),
      m_zu16(maxFrames, captureRate, eingangRate),
      m_aus16(static_cast<std::size_t>(std::ceil(static_cast<double>(maxFrames) / m_zu16.step())) +
              2),
      m_eingang(anschluss.eingang),
      m_uebersetzung(anschluss.uebersetzung) {}

void SprechAnschluss::Teil::fuelleEingang(const float* block, std::int64_t count) noexcept {
    const std::int64_t n = m_zu16.process(block, count, m_aus16.data());
    m_eingang->write(m_aus16.data(), n);
}

void SprechAnschluss::Teil::mische(float* block48k, std::int64_t count, double hostTime) noexcept {
    if (m_mischer) {
        m_mischer->mische(block48k, VoiceOverMischer::mitOriginal, count, *m_uebersetzung,
                          hostTime);
    }
}

// Sequentially consistent on both sides, not just release and acquire: the publisher swaps and
// then reads the cycle count, the callback counts and then (next cycle) loads the part. That is
// the store-buffering pattern, which only a single total order rules out; without it the
// publisher could read a count from before a callback that still loads the old part.
SprechAnschluss::Uebergabe::Zugriff::Zugriff(Uebergabe& uebergabe) noexcept
    : m_uebergabe(uebergabe), m_teil(uebergabe.m_aktuell.load(std::memory_order_seq_cst)) {}

SprechAnschluss::Uebergabe::Zugriff::~Zugriff() {
    m_uebergabe.m_zyklen.fetch_add(1, std::memory_order_seq_cst);
}

SprechAnschluss::Uebergabe::~Uebergabe() {
    delete m_aktuell.load(std::memory_order_relaxed);
}

void SprechAnschluss::Uebergabe::setze(SprechAnschluss& anschluss, std::unique_ptr<Teil> teil) {
    {
        const std::lock_guard lock(anschluss.sperre);
        anschluss.m_letzter = teil ? teil->mischer() : nullptr;
    }
    tausche(std::move(teil));
}

void SprechAnschluss::Uebergabe::leere() { tausche(nullptr); }

void SprechAnschluss::Uebergabe::aufnahmeGestoppt() { m_ersetzt.clear(); }

void SprechAnschluss::Uebergabe::raeumeAuf() {
    // A callback that may have loaded a replaced part ends with the first count past the one
    // read after the swap; callbacks after it load the newer part.
    if (!m_ersetzt.empty() && m_zyklen.load(std::memory_order_seq_cst) > m_ersetztBei) {
        m_ersetzt.clear();
    }
}

void SprechAnschluss::Uebergabe::tausche(std::unique_ptr<Teil> teil) {
    raeumeAuf();
    // Room first, so that nothing can fail between the swap and keeping the old part.
    m_ersetzt.reserve(m_ersetzt.size() + 1);
    Teil* const alt = m_aktuell.exchange(teil.release(), std::memory_order_seq_cst);
    if (alt != nullptr) {
        m_ersetzt.emplace_back(alt);
        // Parts kept from before share this later count, which only keeps them a little longer.
        m_ersetztBei = m_zyklen.load(std::memory_order_seq_cst);
    }
}

}  // namespace tessora
