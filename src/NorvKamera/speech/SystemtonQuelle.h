#pragma once
// The tap of the meeting program's sound on PipeWire. Start finds the output streams of the
// programs the prefixes name (SystemtonTreffer), makes a private null sink
// "tessora.systemton.<UUID>", captures its monitor with one stream of our own, and either moves
// the programs' streams into the sink (stumm: the user no longer hears them, the interpreter
// replays them lowered) or links them into it beside their own output (the transcript). The
// capture's callback, the Verarbeiter, mixes to mono and writes 16 kHz into the recognition
// ring and 48 kHz into the original ring. Streams the programs open while the tap runs are
// moved or linked as well. Stop puts every stream back where it was routed before.
// The routing lives in the session manager's metadata, not in this process, so the first start
// of a process also sweeps what a crashed earlier instance left there.
// Thread: starte, stoppe and passendePids on the shared system-audio queue (they block on the
// daemon for at most 2 s per step); prozesse, laeuft and zaehlerAbholen from any thread, under
// `sicht`; the Verarbeiter on the capture's real-time thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NorvKamera/sharing/TonRing.h"
#include "NorvKamera/speech/StreamResampler.h"
#include "NorvKamera/speech/SystemtonAbgriff.h"

namespace tessora::base {
class Executor;
}
namespace tessora::platform {
class PipeWireGraph;
}

namespace tessora {

class ProgrammAliase;
class SystemtonAufnahme;

// One atomic signed 64-bit value.
class AtomicInt {
public:
    std::atomic<std::int64_t> v{0};
};

// What the callback delivered since the last read: `n` frames, and in `p` the bit pattern of
// the largest absolute mono sample (a non-negative float, zero-extended).
class AtomicCounter {
public:
    AtomicInt n;
    AtomicInt p;
};

class SystemtonQuelle final : public SystemtonAbgriff {
public:
    // What an owner creates a tap with.
    struct Einstellung {
        std::vector<std::string> praefixe;
        std::shared_ptr<TonRing> erkennung;  // 16 kHz
        std::shared_ptr<TonRing> original;   // 48 kHz, or none
        bool stumm = true;                   // mute the tapped programs' own output
    };

    // What the tap works through; tests pass a scripted graph and capture.
    struct Dienste {
        std::shared_ptr<platform::PipeWireGraph> graph;
        // Makes the capture of the sink's monitor; the PipeWire stream when empty.
        std::function<std::unique_ptr<SystemtonAufnahme>()> aufnahme;
        // The identifier aliases; the built-in table when null.
        const ProgrammAliase* aliase = nullptr;
        // The longest wait for the daemon per step.
        double wartezeit = 2.0;
        // Sweep leftovers of crashed instances before the first start (once per process);
        // tests turn it off to look at one start alone.
        bool aufraeumen = true;
        // Where the tap hears of streams its programs open while it runs: the shared
        // system-audio queue (the one starte and stoppe run on) when null.
        std::shared_ptr<base::Executor> warteschlange;
    };

    // Mixes the capture's buffers to mono and feeds the two rings; made for one capture rate.
    // Construction allocates everything (and throws std::invalid_argument for a rate the
    // resampler refuses); verarbeite allocates nothing and takes no lock.
    class Verarbeiter {
    public:
        // One buffer as the capture hands it: `kanaele` interleaved channels of 32-bit floats.
        struct Puffer {
            const void* daten = nullptr;
            std::uint32_t bytes = 0;
            std::uint32_t kanaele = 1;
        };

        Verarbeiter(double rate, std::shared_ptr<TonRing> erkennung,
                    std::shared_ptr<TonRing> original);

        // One device cycle: `anzahl` buffers; two or more are non-interleaved channels.
        void verarbeite(const Puffer* puffer, std::size_t anzahl) noexcept;

        AtomicCounter& framesBits() noexcept { return m_framesBits; }

    private:
        std::vector<float> m_mono;
        std::vector<float> m_aus48;
        std::vector<float> m_aus16;
        StreamResampler m_zu48;
        StreamResampler m_zu16;
        std::shared_ptr<TonRing> m_erkennung;
        std::shared_ptr<TonRing> m_original;
        AtomicCounter m_framesBits;
    };

    // What other threads may read.
    struct Sicht {
        bool laeuft = false;
        std::vector<Prozess> prozesse;
        std::shared_ptr<Verarbeiter> verarbeiter;
    };

    SystemtonQuelle(Einstellung einstellung, Dienste dienste);
    ~SystemtonQuelle() override;
    SystemtonQuelle(const SystemtonQuelle&) = delete;
    SystemtonQuelle& operator=(const SystemtonQuelle&) = delete;

    // --- SystemtonAbgriff ---
    const std::vector<std::string>& praefixe() const override { return m_einstellung.praefixe; }
    bool stumm() const override { return m_einstellung.stumm; }
    std::vector<Prozess> prozesse() const override;
    base::Expected<bool, ZudadavizerFehler> starte() override;
    void stoppe() override;
    std::vector<std::int32_t> passendePids() override;
    Zaehler zaehlerAbholen() override;
    bool laeuft() const override;

    // The graph the tap works on (the follower listens to the same one).
    const std::shared_ptr<platform::PipeWireGraph>& graph() const { return m_dienste.graph; }
    // node.name of the private sink while one exists, else empty.
    std::string senkenName() const;

    // Removes what crashed earlier instances left in the graph: "default" entries that still
    // route a stream to a "tessora.systemton." sink no tap of this process has, and such sinks
    // that no client of this process owns. starte does it once per process.
    static void raeumeAuf(platform::PipeWireGraph& graph);

private:
    struct Lauf;  // everything one start made: sink, capture, moves, links, subscriptions

    const ProgrammAliase& aliase() const;

    const Einstellung m_einstellung;
    const Dienste m_dienste;
    std::unique_ptr<Lauf> m_lauf;  // the queue's

    mutable std::mutex m_sichtMutex;
    Sicht m_sicht;
    std::string m_senkenName;  // under m_sichtMutex

    // Serials of the streams already reported as not movable, so each is logged once.
    std::vector<std::uint64_t> m_gemeldet;  // the queue's
};

}  // namespace tessora
