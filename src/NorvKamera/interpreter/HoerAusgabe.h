#pragma once
// What the user hears while the interpreter runs: the meeting's original from a 48 kHz ring,
// capped to a short backlog, with the interpreted voice mixed over it, played by one PipeWire
// playback stream. The interpreter (and shared playback) owns it through a shared_ptr, so the
// reconnect hop can hold it weakly. Thread: starte and stoppe on the owner's thread, the
// reconnect on the given main executor, rendere on PipeWire's real-time thread (process only).
// starte fails with ZudadavizerFehler::coreAudio; the rings must outlive the output.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "NorvKamera/interpreter/ZudadavizerFehler.h"
#include "NorvKamera/sharing/TonRing.h"
#include "NorvKamera/speech/VoiceOverMischer.h"
#include "base/Executor.h"
#include "base/Expected.h"

namespace tessora {

class HoerAusgabe final : public std::enable_shared_from_this<HoerAusgabe> {
public:
    // 0.12 s at 48 kHz: the most of the original that may wait, so it never lags the meeting.
    static constexpr std::int64_t maxRueckstand = 5760;
    static constexpr int rate = 48000;
    static constexpr const char* knotenName = "tessora.zudadavizer.hoeren";
    static constexpr const char* knotenBeschreibung = "Tessora Zudadavizer";
    // Planes of one buffer we fill; a mono stream has one, more are copies.
    static constexpr int hoechstePlanes = 8;

    // What the render function reads and mixes.
    struct Bindung {
        bool originalHoerbar = true;
        TonRing& originalRing;
        std::int64_t maxRueckstand = HoerAusgabe::maxRueckstand;
        VoiceOverMischer& mischer;
        TonRing& stimmRing;
    };

    // One buffer: the original (or silence) into puffer[0], the voice mixed over it, then copied
    // into every further plane that has memory. An empty list or a first plane without memory is
    // left alone. hostZeit is when the buffer's first sample plays, host-clock seconds.
    static void rendere(const Bindung& bindung, std::span<float* const> puffer, std::int64_t n,
                        double hostZeit) noexcept;

    // When a buffer plays, from the stream's time: now (CLOCK_MONOTONIC ns) plus the delay in
    // ticks of rateNum/rateDenom seconds. None when now is 0 or the rate is unknown; the caller
    // then takes the current host clock.
    static std::optional<double> pufferZeit(std::int64_t nowNs, std::int64_t delay,
                                            std::uint32_t rateNum,
                                            std::uint32_t rateDenom) noexcept;

    // How the playback node shows in the graph: the interpreter's, or the listen-in playback's.
    struct Knoten {
        std::string name = knotenName;
        std::string beschreibung = knotenBeschreibung;
    };

    // Builds nothing of PipeWire yet; nothing plays until starte. Without a Knoten the node is
    // the interpreter's.
    HoerAusgabe(std::shared_ptr<VoiceOverMischer> mischer, bool originalHoerbar,
                TonRing& originalRing, TonRing& stimmRing, base::Executor& haupt);
    HoerAusgabe(std::shared_ptr<VoiceOverMischer> mischer, bool originalHoerbar,
                TonRing& originalRing, TonRing& stimmRing, base::Executor& haupt, Knoten knoten);
    ~HoerAusgabe();

    HoerAusgabe(const HoerAusgabe&) = delete;
    HoerAusgabe& operator=(const HoerAusgabe&) = delete;

    // Connects the stream and waits until PipeWire took it. Starting twice changes nothing.
    base::Expected<void, ZudadavizerFehler> starte();
    // Disconnects; safe twice and without a start. A later starte plays again.
    void stoppe();

    VoiceOverMischer& mischer() const { return *m_mischer; }
    bool gestartet() const { return m_gestartet.load(std::memory_order_acquire); }

private:
    struct PipeWire;

    // The stream left streaming for good (device gone, daemon restarted): start over.
    void verbindeNeu();
    // A new PipeWire side, kept in m_pw once it is connected.
    base::Expected<void, ZudadavizerFehler> verbindeFrisch();

    const std::shared_ptr<VoiceOverMischer> m_mischer;
    const Bindung m_bindung;
    base::Executor& m_haupt;
    const Knoten m_knoten;

    // Owner's and main thread.
    std::unique_ptr<PipeWire> m_pw;
    // Read by PipeWire's loop thread to decide on a reconnect.
    std::atomic<bool> m_gestartet{false};
};

}  // namespace tessora
