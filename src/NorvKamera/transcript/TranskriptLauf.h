#pragma once
// The transcript's own recognition for the directions the interpreter does not provide: up to
// two recognition-only channels, "transkript-andere" on the meeting program's sound and
// "transkript-ich" on the microphone, connected to the writer without translations. The
// controller builds one per set of inputs and stops it again; it never restarts a run.
// Thread: main. starte fails with ZudadavizerFehler::baustein when no channel runs.

#include <memory>
#include <vector>

#include "NorvKamera/interpreter/Zudadavizer.h"
#include "NorvKamera/interpreter/ZudadavizerKanal.h"
#include "NorvKamera/interpreter/ZudadavizerKonfig.h"

namespace tessora {

class SprachReservierung;
class SprechAnschluss;
class SprechAnschlussZiel;
class SystemtonAbgriff;
class SystemtonFolger;
class TranskriptVerteiler;

class TranskriptLauf {
public:
    // The interpreter's lead-in.
    static constexpr double vorlaufS = 2.0;

    // What the application wires in and tests replace.
    struct Dienste {
        // The channels' environment: the registry with the helper and system engines.
        ZudadavizerKanal::Umgebung kanal;
        Zudadavizer::QuellenFabrik quelle;   // no tap when empty
        Zudadavizer::FolgerFabrik folger;    // no follower when empty
        std::shared_ptr<SprachReservierung> reservierung;  // the shared one when null
    };

    // The interpreter's environment and tap, a follower logging with "Transkript: ".
    static Dienste anwendungsDienste();

    explicit TranskriptLauf(ZudadavizerKonfig konfig);
    TranskriptLauf(ZudadavizerKonfig konfig, Dienste dienste);
    ~TranskriptLauf();

    TranskriptLauf(const TranskriptLauf&) = delete;
    TranskriptLauf& operator=(const TranskriptLauf&) = delete;

    base::Expected<void, ZudadavizerFehler> starte(TranskriptVerteiler& verteiler,
                                                   SprechAnschlussZiel& mikrofon,
                                                   bool mitAndere, bool mitIch, bool reservieren);
    // Safe to call any number of times. A microphone connection set by someone else stays.
    void stoppe(SprechAnschlussZiel& mikrofon, bool freigeben);
    // Makes sure the microphone feeds this run's user channel again.
    void verbindeAnschluss(SprechAnschlussZiel& mikrofon);
    // Both channels move up to better engines; their reports, others first.
    std::vector<std::string> rueckeAuf();

    const ZudadavizerKonfig& konfig() const { return m_konfig; }
    const std::shared_ptr<ZudadavizerKanal>& andere() const { return m_andere; }
    const std::shared_ptr<ZudadavizerKanal>& ich() const { return m_ich; }
    const std::shared_ptr<SystemtonFolger>& folger() const { return m_folger; }
    const std::shared_ptr<SprechAnschluss>& anschluss() const { return m_anschluss; }
    bool reserviert() const { return m_reserviert; }

    // The pairs of the two channels: the configured direction when it splits into two
    // different codes, else the configuration's pair (reversed for the user).
    static SprachRichtung anderePaar(const ZudadavizerKonfig& konfig);
    static SprachRichtung ichPaar(const ZudadavizerKonfig& konfig);

private:
    base::Expected<std::shared_ptr<ZudadavizerKanal>, ZudadavizerFehler> starteKanal(
        const char* name, const SprachRichtung& paar, TranskriptVerteiler& verteiler,
        const char* sprecher);

    const ZudadavizerKonfig m_konfig;
    Dienste m_dienste;
    std::shared_ptr<ZudadavizerKanal> m_andere;
    std::shared_ptr<ZudadavizerKanal> m_ich;
    std::shared_ptr<SystemtonAbgriff> m_quelle;
    std::shared_ptr<SystemtonFolger> m_folger;
    std::shared_ptr<SprechAnschluss> m_anschluss;
    bool m_reserviert = false;
};

}  // namespace tessora
