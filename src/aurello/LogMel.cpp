/*
 * Turns a run of samples into log mel energies, one row per band. The constructor computes what
 * depends on the settings alone: window, twiddles and the sparse band weights. A call to berechne
 * reads these and works in buffers of its own, taking each frame through window, FFT, power and
 * band sums to the logarithm. Normalisation comes last, because the mean and spread of a band need
 * all of its frames.
 */
#include "aurello/LogMel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace aurello {

namespace {

// Added before the logarithm, so a band without energy gives a finite value, ln(2^-24) or about
// -16.6, and not minus infinity.
constexpr double kLogSchutz = 1.0 / (1 << 24);
// Keeps the division finite when a band has the same value in every frame, as in digital silence.
constexpr double kNormSchutz = 1e-5;

double hzZuMel(double f) { return 2595.0 * std::log10(1.0 + f / 700.0); }
double melZuHz(double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); }

}  // namespace

LogMel::LogMel(const LogMelWerte& werte) : m_werte(werte) {
    const int n = werte.fft;
    m_fenster.assign(static_cast<std::size_t>(n), 0.0);
    // The window sits in the middle of the FFT frame: with 512 and 400, 56 zeros come first and
    // the weights fill positions 56 to 455.
    const int links = (n - werte.fenster) / 2;
    for (int i = 0; i < werte.fenster; ++i) {
        // Divided by the window length and not by one less, which makes it the periodic Hann
        // window: of 400 weights, number 0 is 0 and number 200 is 1.
        m_fenster[static_cast<std::size_t>(links + i)] =
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / werte.fenster);
    }
    // Half a turn is enough, since fft() never looks beyond entry n/2 - 1. The negative sine makes
    // it the forward transform.
    for (int i = 0; i < n / 2; ++i) {
        m_cos.push_back(std::cos(2.0 * std::numbers::pi * i / n));
        m_sin.push_back(-std::sin(2.0 * std::numbers::pi * i / n));
    }

    const int bins = n / 2 + 1;
    const double melHoch = hzZuMel(werte.abtastrate / 2.0);
    std::vector<double> punkte;
    // Evenly spaced on the mel scale from 0 to half the sample rate. Band m rises from point m to
    // its peak at m + 1 and falls to m + 2, so neighbours overlap.
    for (int i = 0; i < werte.mel + 2; ++i) punkte.push_back(melZuHz(melHoch * i / (werte.mel + 1)));
    for (int m = 0; m < werte.mel; ++m) {
        const double links_ = punkte[m], mitte = punkte[m + 1], rechts = punkte[m + 2];
        Band band;
        band.erster = -1;
        for (int b = 0; b < bins; ++b) {
            const double f = static_cast<double>(b) * werte.abtastrate / n;
            const double w = std::max(0.0, std::min((f - links_) / (mitte - links_),
                                                    (rechts - f) / (rechts - mitte)));
            if (w <= 0.0) {
                // The positive weights of a triangle form one unbroken run, so the first zero
                // after it ends the band.
                if (band.erster >= 0) break;
                continue;
            }
            if (band.erster < 0) band.erster = b;
            band.gewicht.push_back(w);
        }
        // A band narrower than the distance between bins may touch none. Its weight list stays
        // empty and its sum is 0 in every frame.
        if (band.erster < 0) band.erster = 0;
        m_baender.push_back(std::move(band));
    }
}

void LogMel::fft(std::vector<double>& re, std::vector<double>& im) const {
    const std::size_t n = re.size();
    // Bit-reversal order: j follows i with its bits mirrored, by a carry that runs from the top
    // bit down. For n = 8, i = 1 gives j = 4 and i = 3 gives j = 6. The test i < j swaps each pair
    // just once.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    // Butterflies over blocks of doubling length. One table serves all lengths: with n = 512 and
    // blocks of 8, `schritt` is 64 and k picks entries 0, 64, 128 and 192.
    for (std::size_t laenge = 2; laenge <= n; laenge <<= 1) {
        const std::size_t schritt = n / laenge;
        for (std::size_t i = 0; i < n; i += laenge) {
            for (std::size_t k = 0; k < laenge / 2; ++k) {
                const double wr = m_cos[k * schritt], wi = m_sin[k * schritt];
                const std::size_t a = i + k, b = i + k + laenge / 2;
                const double tr = re[b] * wr - im[b] * wi;
                const double ti = re[b] * wi + im[b] * wr;
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }
}

Merkmale LogMel::berechne(std::span<const float> samples) const {
    const auto n = static_cast<std::int64_t>(samples.size());
    const int groesse = m_werte.fft;
    // 32000 samples at a step of 160 give 201 frames. Empty input still gives one, so the
    // divisions by `frames` below are never by zero.
    const std::int64_t frames = n / m_werte.schritt + 1;
    // The pre-emphasised signal once; the overlapping frames read it several times.
    std::vector<double> betont(samples.size());
    double vorher = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double x = std::isfinite(samples[i]) ? samples[i] : 0.0;
        // The first sample has no predecessor and passes unchanged. `vorher` keeps the sample
        // before emphasis, not the result.
        betont[i] = i == 0 ? x : x - m_werte.vorbetonung * vorher;
        vorher = x;
    }

    const auto baender = static_cast<std::size_t>(m_werte.mel);
    Merkmale merkmale;
    merkmale.frames = frames;
    merkmale.werte.assign(baender * static_cast<std::size_t>(frames), 0.0f);
    std::vector<double> re(static_cast<std::size_t>(groesse)), im(re.size()), leistung(re.size() / 2 + 1);
    std::vector<double> log(baender * static_cast<std::size_t>(frames));
    for (std::int64_t t = 0; t < frames; ++t) {
        // Frame t is centred on sample t · schritt. With an FFT of 512, frame 0 starts at -256;
        // positions outside the samples read as 0.
        const std::int64_t anfang = t * m_werte.schritt - groesse / 2;
        for (int i = 0; i < groesse; ++i) {
            const std::int64_t j = anfang + i;
            const double wert = j < 0 || j >= n ? 0.0 : betont[static_cast<std::size_t>(j)];
            re[static_cast<std::size_t>(i)] = wert * m_fenster[static_cast<std::size_t>(i)];
            im[static_cast<std::size_t>(i)] = 0.0;
        }
        fft(re, im);
        // The input is real, so the upper half of the spectrum mirrors the lower; bins 0 to n/2
        // hold all of it.
        for (std::size_t b = 0; b < leistung.size(); ++b) leistung[b] = re[b] * re[b] + im[b] * im[b];
        for (std::size_t m = 0; m < baender; ++m) {
            const Band& band = m_baender[m];
            double summe = 0.0;
            for (std::size_t i = 0; i < band.gewicht.size(); ++i) {
                summe += band.gewicht[i] * leistung[static_cast<std::size_t>(band.erster) + i];
            }
            log[m * static_cast<std::size_t>(frames) + static_cast<std::size_t>(t)] =
                std::log(summe + kLogSchutz);
        }
    }
    for (std::size_t m = 0; m < baender; ++m) {
        double* zeile = log.data() + m * static_cast<std::size_t>(frames);
        if (m_werte.proBand) {
            double mittel = 0.0;
            for (std::int64_t t = 0; t < frames; ++t) mittel += zeile[t];
            mittel /= static_cast<double>(frames);
            double varianz = 0.0;
            for (std::int64_t t = 0; t < frames; ++t) varianz += (zeile[t] - mittel) * (zeile[t] - mittel);
            // Divided by the number of frames, not one less, so a single frame is allowed and
            // comes out as 0.
            const double streuung = std::sqrt(varianz / static_cast<double>(frames));
            for (std::int64_t t = 0; t < frames; ++t) zeile[t] = (zeile[t] - mittel) / (streuung + kNormSchutz);
        }
        for (std::int64_t t = 0; t < frames; ++t) {
            merkmale.werte[m * static_cast<std::size_t>(frames) + static_cast<std::size_t>(t)] =
                static_cast<float>(zeile[t]);
        }
    }
    return merkmale;
}

}  // namespace aurello
