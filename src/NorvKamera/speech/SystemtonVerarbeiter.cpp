// The tap's capture callback: mixes each buffer the capture hands over to mono, in blocks of at
// most 1024 frames, resamples every block to 16 kHz for recognition (and to 48 kHz for the
// original, when the owner keeps one), writes both into their rings and counts frames and peak.
// Thread: the constructor on the system-audio queue; verarbeite on the capture's real-time
// thread only (no allocation, no lock, no system call); framesBits from any thread (atomics).

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "NorvKamera/speech/SystemtonQuelle.h"

namespace tessora {

namespace {

constexpr std::int64_t blockFrames = 1024;

// Room for what the resampler writes from one full block.
std::size_t ausgabeGroesse(const StreamResampler& resampler) {
    return static_cast<std::size_t>(std::ceil(double(blockFrames) / resampler.step())) + 2;
}

}  // namespace

SystemtonQuelle::Verarbeiter::Verarbeiter(double rate, std::shared_ptr<TonRing> erkennung,
                                          std::shared_ptr<TonRing> original)
    : m_mono(blockFrames),
      // The resamplers throw std::invalid_argument for a rate they do not convert.
      m_zu48(blockFrames, rate, 48000),
      m_zu16(blockFrames, rate, 16000),
      m_erkennung(std::move(erkennung)),
      m_original(std::move(original)) {
    m_aus48.resize(ausgabeGroesse(m_zu48));
    m_aus16.resize(ausgabeGroesse(m_zu16));
}

void SystemtonQuelle::Verarbeiter::verarbeite(const Puffer* puffer, std::size_t anzahl) noexcept {
    if (puffer == nullptr || anzahl == 0 || puffer[0].daten == nullptr) return;
    // Two or more buffers carry one channel each; one buffer carries them interleaved.
    const bool getrennt = anzahl >= 2;
    const std::uint32_t kanaele = getrennt ? 1 : std::max<std::uint32_t>(puffer[0].kanaele, 1);
    std::int64_t frames = puffer[0].bytes / (std::int64_t(sizeof(float)) * kanaele);
    const float* erster = static_cast<const float*>(puffer[0].daten);
    const float* zweiter = nullptr;
    if (getrennt) {
        // The second channel is read as far as it reaches, never beyond its buffer.
        zweiter = static_cast<const float*>(puffer[1].daten);
        const std::int64_t zweiteFrames =
            zweiter == nullptr ? 0 : puffer[1].bytes / std::int64_t(sizeof(float));
        frames = std::min(frames, zweiteFrames);
    }

    float spitze = 0;
    float* mono = m_mono.data();
    for (std::int64_t anfang = 0; anfang < frames; anfang += blockFrames) {
        const std::int64_t anzahlImBlock = std::min(blockFrames, frames - anfang);
        if (getrennt) {
            for (std::int64_t i = 0; i < anzahlImBlock; ++i)
                mono[i] = 0.5f * (erster[anfang + i] + zweiter[anfang + i]);
        } else if (kanaele == 1) {
            std::memcpy(mono, erster + anfang, std::size_t(anzahlImBlock) * sizeof(float));
        } else {
            // Further channels are left out: the meeting's sound is in the first two.
            const float* rahmen = erster + anfang * kanaele;
            for (std::int64_t i = 0; i < anzahlImBlock; ++i, rahmen += kanaele)
                mono[i] = 0.5f * (rahmen[0] + rahmen[1]);
        }
        for (std::int64_t i = 0; i < anzahlImBlock; ++i) spitze = std::max(spitze, std::fabs(mono[i]));

        if (m_original) {
            const std::int64_t n48 = m_zu48.process(mono, anzahlImBlock, m_aus48.data());
            m_original->write(m_aus48.data(), n48);
        }
        const std::int64_t n16 = m_zu16.process(mono, anzahlImBlock, m_aus16.data());
        if (m_erkennung) m_erkennung->write(m_aus16.data(), n16);
    }

    m_framesBits.n.v.fetch_add(frames, std::memory_order_relaxed);
    // Only this callback raises p; the reader exchanges it for 0.
    const auto bits = std::int64_t(std::bit_cast<std::uint32_t>(spitze));
    if (bits > m_framesBits.p.v.load(std::memory_order_relaxed))
        m_framesBits.p.v.store(bits, std::memory_order_relaxed);
}

}  // namespace tessora
