/*
 * Turns a text into 48 kHz samples in one blocking call. The text goes to the shared synthesiser,
 * whose callback fills a collector object while the caller waits on that object's semaphore; both
 * sides use the collector's lock for its flags and samples. What comes back is trimmed of silence
 * and faded at the synthesiser's own rate, then resampled, and the pause is appended last, so the
 * trimming cannot cut it off again.
 */
#include "NorvKamera/speech/Vorleser.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>

#include "base/HostClock.h"

namespace tessora {

namespace {

// The last code point of a UTF-8 text as its bytes; empty for an empty text.
std::string_view letztesZeichen(std::string_view text) {
    if (text.empty()) return {};
    // Steps back over continuation bytes (10xxxxxx) to the lead byte. For "…" (E2 80 A6) it passes
    // A6 and 80 and stops at E2, so the result holds all three bytes. The view points into `text`
    // and lives no longer than it.
    std::size_t anfang = text.size() - 1;
    while (anfang > 0 && (static_cast<unsigned char>(text[anfang]) & 0xC0U) == 0x80U) --anfang;
    return text.substr(anfang);
}

// The gain of the i-th sample counted from the outer end. Linear stays below 1: length 4 gives 0,
// 0.25, 0.5, 0.75. The cosine form reaches 1 at its last sample, so it divides by laenge - 1 and
// needs its own answer for length 1. `laenge` must not be 0.
double blende(std::size_t i, std::size_t laenge, bool kosinus) {
    if (!kosinus) return static_cast<double>(i) / static_cast<double>(laenge);
    if (laenge == 1) return 1.0;
    return 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) /
                                static_cast<double>(laenge - 1));
}

constexpr auto wartezeit = std::chrono::seconds(10);

}  // namespace

std::optional<Vorleser> Vorleser::erstelle(const std::string& stimme,
                                           const std::optional<std::string>& sprache) {
    Sprachsynthese& synthese = Sprachsynthese::shared();
    std::optional<Sprachsynthese::Stimme> gefunden = synthese.stimme(stimme);
    if (!gefunden && sprache) gefunden = synthese.stimmeFuer(*sprache);
    if (!gefunden) return std::nullopt;
    return Vorleser(std::move(*gefunden));
}

std::optional<SprechErgebnis> Vorleser::sprich(const std::string& text, float rate) const {
    Sprachsynthese& synthese = Sprachsynthese::shared();
    // The synthesis runs on that queue; waiting there for it would never end.
    assert(!synthese.istQueue());
    // Shared ownership, because after a timeout this call returns while the callback may still be
    // using the collector.
    auto sammler = std::make_shared<Sprachsynthese::Sammler>();
    sammler->t0 = base::HostClock::monotonicSeconds();
    synthese.sprich(sammler, text, m_stimme.kennung, rate);

    const bool beendet = sammler->ende.try_acquire_for(wartezeit);
    double hz = 0;
    double erster = -1;
    std::vector<float> proben;
    {
        std::lock_guard lock(sammler->sperre);
        // The synthesis can finish between the timeout and taking the lock. `fertig` is therefore
        // checked again, and a result that came in just then is still used.
        if (!beendet && !sammler->fertig) {
            // The callback now aborts this synthesis, so it does not hold up the next.
            sammler->aufgegeben = true;
            return std::nullopt;
        }
        hz = sammler->hz;
        erster = sammler->erster;
        proben = std::move(sammler->proben);
    }
    const double pause = nachpause(text);

    SprechErgebnis ergebnis;
    // A negative start time, as in the initial -1, is reported as 0 ms.
    ergebnis.ersteMs = std::max(erster, 0.0) * 1000.0;
    std::optional<Geschnitten> geschnitten;
    // Without a positive rate nothing is cut, and the result keeps empty samples and duration 0.
    // At 22050 Hz each 10 ms fade covers 220 samples.
    if (hz > 0) geschnitten = schneideStille(proben, false, hz, 10, 10);
    if (geschnitten) {
        ergebnis.proben = auf48kHz(geschnitten->proben, hz);
        // The added elements are zeros, hence silence: 0.25 s is 12000 samples. `dauerS` does not
        // include them.
        ergebnis.proben.resize(ergebnis.proben.size() +
                               static_cast<std::size_t>(pause * 48000.0));
        ergebnis.dauerS = geschnitten->dauerS;
    }
    ergebnis.gesamtMs = (base::HostClock::monotonicSeconds() - sammler->t0) * 1000.0;
    return ergebnis;
}

double Vorleser::nachpause(std::string_view text) {
    // Only the very last character counts: "Ja." gives 0.25, but a closing quotation mark after
    // the full stop gives 0.
    const std::string_view z = letztesZeichen(text);
    for (std::string_view ende : {".", "!", "?", "…", ":", ";"}) {
        if (z == ende) return 0.25;
    }
    for (std::string_view pause : {",", "–", "-"}) {
        if (z == pause) return 0.12;
    }
    return 0;
}

std::optional<Vorleser::Geschnitten> Vorleser::schneideStille(std::span<const float> proben,
                                                              bool kosinus, double hz,
                                                              double einMs, double ausMs) {
    // 5 ms in samples, 110 at 22050 Hz. The minimum of 1 keeps the divisions below valid at very
    // low rates.
    const auto rahmen = std::max<std::size_t>(static_cast<std::size_t>(hz * 0.005), 1);
    if (proben.size() < rahmen) return std::nullopt;

    const std::size_t rahmenZahl = proben.size() / rahmen;
    std::vector<double> pegel(rahmenZahl);
    for (std::size_t r = 0; r < rahmenZahl; ++r) {
        double summe = 0;
        for (std::size_t i = r * rahmen; i < (r + 1) * rahmen; ++i) {
            summe += static_cast<double>(proben[i]) * static_cast<double>(proben[i]);
        }
        // The small addend keeps the logarithm finite: a frame of zeros gives -120 dB.
        pegel[r] = 10.0 * std::log10(summe / static_cast<double>(rahmen) + 1e-12);
    }
    const double oben = *std::max_element(pegel.begin(), pegel.end());
    // NaN samples make every comparison false; such a piece counts as silent.
    if (!(oben >= -70.0)) return std::nullopt;

    // Relative to the loudest frame: at -20 dB, frames from -60 dB up count. Both searches below
    // need no bounds check, since the loudest frame itself passes.
    const double schwelle = oben - 40.0;
    std::size_t erster = 0;
    while (!(pegel[erster] >= schwelle)) ++erster;
    std::size_t letzter = rahmenZahl - 1;
    while (!(pegel[letzter] >= schwelle)) --letzter;

    const auto rand = static_cast<std::size_t>(hz * 0.015);
    // Compared before subtracting, because an unsigned difference would wrap. At 22050 Hz the
    // margin is 330 samples, so a first loud frame at 220 starts the cut at 0.
    const std::size_t von = erster * rahmen > rand ? erster * rahmen - rand : 0;
    const std::size_t bis = std::min((letzter + 1) * rahmen + rand, proben.size());

    Geschnitten ergebnis;
    ergebnis.proben.assign(proben.begin() + static_cast<std::ptrdiff_t>(von),
                           proben.begin() + static_cast<std::ptrdiff_t>(bis));
    const std::size_t n = ergebnis.proben.size();
    // Each fade is held to half the piece, so the two never overlap in a short one.
    const std::size_t ein = std::min(static_cast<std::size_t>(hz * einMs / 1000.0), n / 2);
    const std::size_t aus = std::min(static_cast<std::size_t>(hz * ausMs / 1000.0), n / 2);
    for (std::size_t i = 0; i < ein; ++i) {
        ergebnis.proben[i] = static_cast<float>(ergebnis.proben[i] * blende(i, ein, kosinus));
    }
    for (std::size_t i = 0; i < aus; ++i) {
        float& probe = ergebnis.proben[n - 1 - i];
        probe = static_cast<float>(probe * blende(i, aus, kosinus));
    }
    ergebnis.dauerS = static_cast<double>(n) / hz;
    return ergebnis;
}

std::vector<float> Vorleser::auf48kHz(std::span<const float> proben, double hz) {
    if (proben.empty() || hz == 48000.0) return {proben.begin(), proben.end()};
    if (!(hz > 0) || !std::isfinite(hz)) return {};
    const double schritt = hz / 48000.0;
    // At 24000 Hz the step is 0.5, so 3 samples become 6, read at 0, 0.5, 1, 1.5, 2 and 2.5.
    const auto anzahl = static_cast<std::size_t>(static_cast<double>(proben.size()) / schritt);
    const std::size_t letzte = proben.size() - 1;
    std::vector<float> aus(anzahl);
    for (std::size_t i = 0; i < anzahl; ++i) {
        const double x = schritt * static_cast<double>(i);
        const double ganz = std::floor(x);
        const std::size_t k = std::min(static_cast<std::size_t>(ganz), letzte);
        // Past the last sample both neighbours are the last one, which is then repeated: position
        // 2.5 of 3 samples yields sample 2.
        const std::size_t k1 = std::min(static_cast<std::size_t>(ganz) + 1, letzte);
        const double a = proben[k];
        aus[i] = static_cast<float>(a + (proben[k1] - a) * (x - ganz));
    }
    return aus;
}

}  // namespace tessora
