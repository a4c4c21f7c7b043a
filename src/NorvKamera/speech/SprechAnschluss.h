#pragma once
// Connects the microphone renderer to a recognition channel: the renderer hands the captured
// voice, at 16 kHz, to the channel's input ring and, when the channel speaks a translation, mixes
// it over the lowered own voice on its way into the virtual microphone. The owner (a speaking
// direction or a transcript run) creates the connection; the renderer builds a Teil for its
// capture rate and hands it to its render callback through an Uebergabe.
// Thread: the connection on any thread (letzter under sperre); a Teil's per-block calls on the
// render callback only; Uebergabe as its comment says. Constructors throw std::invalid_argument.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "NorvKamera/sharing/TonRing.h"
#include "NorvKamera/speech/StreamResampler.h"
#include "NorvKamera/speech/VoiceOverMischer.h"

namespace tessora {

class SprechAnschluss {
public:
    class Teil;
    class Uebergabe;

    // `uebersetzung` is none for a transcript, which only listens.
    SprechAnschluss(std::shared_ptr<TonRing> eingang, std::shared_ptr<TonRing> uebersetzung,
                    const VoiceOverMischer::Werte& werte);
    SprechAnschluss(const SprechAnschluss&) = delete;
    SprechAnschluss& operator=(const SprechAnschluss&) = delete;

    // The channel's 16 kHz input.
    const std::shared_ptr<TonRing> eingang;
    // The channel's translated voice at 48 kHz, or none.
    const std::shared_ptr<TonRing> uebersetzung;
    const VoiceOverMischer::Werte werte;
    // The own voice's level while the translation speaks: duckPegel(werte.duckDB).
    const std::shared_ptr<VoiceOverMischer::Pegel> pegel;

    // 10^(min(duckDB, 0) / 20); a NaN throws std::invalid_argument.
    static float duckPegel(double duckDB);

    // The mixer of the most recently handed-over part, for the level log's counters; none at
    // first and for a transcript.
    std::shared_ptr<VoiceOverMischer> letzter() const;

private:
    friend class Uebergabe;

    mutable std::mutex sperre;
    std::shared_ptr<VoiceOverMischer> m_letzter;
};

// The real-time part of a connection for one capture rate.
class SprechAnschluss::Teil {
public:
    // The renderer passes its largest block (1024) and its capture rate; a rate the resampler
    // refuses fails here.
    Teil(const SprechAnschluss& anschluss, std::int64_t maxFrames, double captureRate);
    Teil(const Teil&) = delete;
    Teil& operator=(const Teil&) = delete;

    // Converts a captured block (at most maxFrames, at the capture rate, before any voice
    // effect) to 16 kHz and writes it to eingang.
    void fuelleEingang(const float* block, std::int64_t count) noexcept;
    // Mixes the translation over a 48 kHz block of the own voice in place, the voice staying in
    // the mix; `hostTime` is when the block's first sample plays. Without a mixer nothing changes.
    void mische(float* block48k, std::int64_t count, double hostTime) noexcept;

    // Present only when the connection has a translation ring.
    const std::shared_ptr<VoiceOverMischer>& mischer() const noexcept { return m_mischer; }
    const StreamResampler& zu16() const noexcept { return m_zu16; }

private:
    std::shared_ptr<VoiceOverMischer> m_mischer;
    StreamResampler m_zu16;
    std::vector<float> m_aus16;
    std::shared_ptr<TonRing> m_eingang;
    std::shared_ptr<TonRing> m_uebersetzung;
};

// Hands parts from the renderer's configuration thread to its render callback without a lock,
// and frees a replaced part only once the callback can no longer see it, never on the callback.
// Thread: setze, leere, aufnahmeGestoppt and raeumeAuf on one publishing thread; Zugriff on the
// render callback, one callback at a time. Destroy it only while no callback runs.
class SprechAnschluss::Uebergabe {
public:
    Uebergabe() = default;
    ~Uebergabe();
    Uebergabe(const Uebergabe&) = delete;
    Uebergabe& operator=(const Uebergabe&) = delete;

    // Stores the part's mixer as the connection's letzter, then publishes the part.
    void setze(SprechAnschluss& anschluss, std::unique_ptr<Teil> teil);
    // Publishes none (the connection was cleared).
    void leere();
    // The capture stopped and no callback runs any more: replaced parts go at once.
    void aufnahmeGestoppt();
    // Frees the replaced parts once a callback has finished since the latest swap; until then
    // (no callback ran) they stay. The owner calls it a while after a swap.
    void raeumeAuf();

    // One per render callback: the published part (or none) for the whole callback.
    class Zugriff {
    public:
        explicit Zugriff(Uebergabe& uebergabe) noexcept;
        ~Zugriff();
        Zugriff(const Zugriff&) = delete;
        Zugriff& operator=(const Zugriff&) = delete;

        Teil* teil() const noexcept { return m_teil; }

    private:
        Uebergabe& m_uebergabe;
        Teil* const m_teil;
    };

private:
    void tausche(std::unique_ptr<Teil> teil);

    std::atomic<Teil*> m_aktuell{nullptr};
    // Callbacks finished so far.
    std::atomic<std::uint64_t> m_zyklen{0};
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

    // Publishing thread only: the parts replaced since the callback last finished a cycle, and
    // the cycle count at the latest of those swaps.
    std::vector<std::unique_ptr<Teil>> m_ersetzt;
    std::uint64_t m_ersetztBei = 0;
};

}  // namespace tessora
