#pragma once
// Test signals for the voice detector and the segmenter. "Stimme" is noise in syllables of
// 50 ms soft (-14 dB) and 200 ms loud, so that the adaptive threshold keeps the loud frames
// voiced; "Stille" is noise near -85 dB. Every noise sample is distinct, so a decoded
// segment can be found in the signal by its first samples.

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <unordered_map>
#include <vector>

#include "aurello/Eingang.h"

namespace aurello::test {

class Strom {
public:
    std::vector<float> samples;

    Strom& stimme(double sekunden, float laut = 0.1f) {
        const auto n = anzahl(sekunden);
        for (std::int64_t i = 0; i < n; ++i) {
            const bool leise = (i % 4000) < 800;
            samples.push_back(rauschen() * (leise ? laut * 0.2f : laut));
        }
        return *this;
    }
    Strom& stille(double sekunden) {
        for (std::int64_t i = 0, n = anzahl(sekunden); i < n; ++i) samples.push_back(rauschen() * 1e-4f);
        return *this;
    }
    Strom& nullen(double sekunden) {
        samples.resize(samples.size() + static_cast<std::size_t>(anzahl(sekunden)), 0.0f);
        return *this;
    }
    Strom& wert(float x) {
        samples.push_back(x);
        return *this;
    }
    double sekunden() const { return static_cast<double>(samples.size()) / kRate; }

    // Stream index of the segment whose first samples are `kopf`; -1 when not found.
    std::int64_t finde(std::span<const float> kopf) {
        if (kopf.size() < 2) return -1;
        if (m_index.size() == 0) {
            for (std::size_t i = 0; i + 1 < samples.size(); ++i) m_index.emplace(schluessel(&samples[i]), i);
        }
        const auto treffer = m_index.find(schluessel(kopf.data()));
        return treffer == m_index.end() ? -1 : static_cast<std::int64_t>(treffer->second);
    }

    // The little-endian bytes of samples [von, bis).
    std::vector<unsigned char> bytes(std::size_t von, std::size_t bis) const {
        std::vector<unsigned char> b((bis - von) * 4);
        std::memcpy(b.data(), samples.data() + von, b.size());
        return b;
    }

private:
    static std::int64_t anzahl(double sekunden) { return static_cast<std::int64_t>(sekunden * kRate + 0.5); }
    float rauschen() { return m_verteilung(m_zufall); }
    static std::uint64_t schluessel(const float* p) {
        std::uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + 1, 4);
        return std::uint64_t{a} << 32 | b;
    }

    std::mt19937 m_zufall{20240611};
    std::uniform_real_distribution<float> m_verteilung{-1.0f, 1.0f};
    std::unordered_map<std::uint64_t, std::size_t> m_index;
};

// Feeds an Eingang as the reader would: ready first, then chunks whose arrival time is
// `t0` plus the audio handed over so far, and the end of input once the signal is used up.
class Zufuhr {
public:
    static constexpr double t0 = 1000.0;

    Zufuhr(Eingang& eingang, const Strom& strom, std::size_t block = 160)
        : m_eingang(eingang), m_strom(strom), m_block(block) {
        m_eingang.setzeBereit();
    }

    // One chunk, or the end of input after the last; false once nothing is left.
    bool weiter(std::size_t samples = 0) {
        if (m_pos >= m_strom.samples.size()) {
            if (!m_zu) m_eingang.schliesse();
            m_zu = true;
            return false;
        }
        const std::size_t bis = std::min(m_strom.samples.size(), m_pos + (samples ? samples : m_block));
        m_eingang.nimm(m_strom.bytes(m_pos, bis), uhr(bis));
        m_pos = bis;
        return true;
    }
    void alles() {
        while (weiter()) {
        }
    }
    double jetzt() const { return uhr(m_pos); }

private:
    static double uhr(std::size_t pos) { return t0 + static_cast<double>(pos) / kRate; }

    Eingang& m_eingang;
    const Strom& m_strom;
    std::size_t m_block;
    std::size_t m_pos = 0;
    bool m_zu = false;
};

}  // namespace aurello::test
