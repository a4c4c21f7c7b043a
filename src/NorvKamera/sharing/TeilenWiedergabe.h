#pragma once
// Plays the shared voice on the listener's machine: the listener writes it into `ring`, the
// hearing output (a PipeWire playback node "tessora.teilen.mithoeren") mixes it over the
// meeting program's own sound, which a system-audio tap mutes and feeds into `original`, and
// lowers that original while the voice speaks and whenever a sentence is announced.
// Thread: start, stop and setzePegel on the main thread; ring() for the listener's queue;
// setzeVorab from any thread; the render on PipeWire's real-time thread. start fails with the
// audio system's error and then keeps nothing of the attempt.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NorvKamera/interpreter/ZudadavizerFehler.h"
#include "NorvKamera/sharing/TeilenTonZiel.h"
#include "NorvKamera/speech/SystemtonQuelle.h"
#include "NorvKamera/speech/VoiceOverMischer.h"
#include "base/Expected.h"

namespace tessora {

class SystemtonFolger;
class TonRing;

class TeilenWiedergabe final : public TeilenTonZiel {
public:
    static constexpr std::int64_t ringGroesse = 8388608;
    static constexpr std::int64_t originalGroesse = 131072;
    static constexpr std::int64_t erkennungGroesse = 16384;
    static constexpr const char* knotenName = "tessora.teilen.mithoeren";
    static constexpr const char* knotenBeschreibung = "Tessora Mithören";
    // Lowering, hold, return and end of a contribution; the voice at 0 dB.
    static constexpr VoiceOverMischer::Werte werte{.absenkenMs = 400,
                                                   .haltenMs = 3000,
                                                   .zurueckMs = 800,
                                                   .beitragEndeMs = 3000,
                                                   .uebersetzungDB = 0};
    // The original at or below -40 dB counts as silent: -96 dB.
    static constexpr float stummPegel = 1.584893192461114e-5f;

    // What the output of one start mixes.
    struct Teile {
        std::shared_ptr<VoiceOverMischer> mischer;
        TonRing& original;
        TonRing& stimme;
    };
    // Starts an output over the parts and gives the function that stops it, or the error.
    using AusgabeFabrik = std::function<base::Expected<std::function<void()>, ZudadavizerFehler>(
        const Teile& teile)>;

    // The application's: empty. Tests pass fakes.
    struct Dienste {
        AusgabeFabrik ausgabe;  // the PipeWire hearing output when empty
        // The tap; the system-audio factory's when empty.
        std::function<std::shared_ptr<SystemtonAbgriff>(SystemtonQuelle::Einstellung)> quelle;
        // The follower; the system-audio factory's with the prefix "Mithören: " when empty.
        std::function<std::shared_ptr<SystemtonFolger>(std::shared_ptr<SystemtonAbgriff>)> folger;
    };

    explicit TeilenWiedergabe(Dienste dienste = {});
    ~TeilenWiedergabe() override;
    TeilenWiedergabe(const TeilenWiedergabe&) = delete;
    TeilenWiedergabe& operator=(const TeilenWiedergabe&) = delete;

    // Stops what ran, empties the voice ring, starts the output, then the tap over `programme`
    // (prefixes of the meeting programs' identifiers) with its follower.
    base::Expected<void, ZudadavizerFehler> start(const std::vector<std::string>& programme);
    void stop();
    void setzePegel(double originalDB, double stimmeDB);

    // --- TeilenTonZiel ---
    TonRing& ring() override { return *m_ring; }
    void setzeVorab(double hostZeit) override;

    float originalPegel() const { return m_originalPegel->wert(); }
    float stimmePegel() const { return m_stimmePegel->wert(); }
    double vorab() const { return m_vorab->wert(); }
    bool laeuft() const { return static_cast<bool>(m_ausgabeStoppen); }
    const std::shared_ptr<TonRing>& original() const { return m_original; }
    // For the controller's periodic check, main thread; null while nothing runs.
    SystemtonAbgriff* quelle() const { return m_quelle.get(); }
    VoiceOverMischer* mischer() const { return m_mischer.get(); }
    SystemtonFolger* folger() const { return m_folger.get(); }

private:
    const Dienste m_dienste;
    const std::shared_ptr<TonRing> m_ring;
    const std::shared_ptr<TonRing> m_original;
    const std::shared_ptr<TonRing> m_erkennung;
    const std::shared_ptr<VoiceOverMischer::Vorab> m_vorab;
    const std::shared_ptr<VoiceOverMischer::Pegel> m_originalPegel;
    const std::shared_ptr<VoiceOverMischer::Pegel> m_stimmePegel;

    // Main thread.
    std::shared_ptr<VoiceOverMischer> m_mischer;
    std::function<void()> m_ausgabeStoppen;
    std::shared_ptr<SystemtonAbgriff> m_quelle;
    std::shared_ptr<SystemtonFolger> m_folger;
};

}  // namespace tessora
