/*
 * Runs up to two recognition channels and connects their inputs. starte builds a channel through
 * starteKanal, which attaches it to the writer before it runs, then feeds its input ring: the
 * others' from the system sound tap, the user's from the microphone connection. stoppe takes this
 * apart with the sources first. The reservation of the engines is shared beyond this object, so
 * m_reserviert notes whether this run asked for one.
 */
#include "NorvKamera/transcript/TranskriptLauf.h"

#include <utility>

#include "NorvKamera/interpreter/SprechAnschlussZiel.h"
#include "NorvKamera/speech/SprachReservierung.h"
#include "NorvKamera/speech/SprechAnschluss.h"
#include "NorvKamera/speech/SystemtonFolger.h"
#include "NorvKamera/speech/SystemtonQuelle.h"
#include "NorvKamera/transcript/TranskriptVerteiler.h"
#include "base/Log.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "transkript"};

// None unless the text splits into two filled, different codes; the callers then fall back to the
// configuration's languages.
std::optional<SprachRichtung> geteilt(const std::optional<std::string>& richtung) {
    if (!richtung) return std::nullopt;
    auto paar = ZudadavizerKonfig::zerlegePaar(*richtung);
    if (!paar || paar->quelle.empty() || paar->ziel.empty() || paar->quelle == paar->ziel)
        return std::nullopt;
    return paar;
}

// The pointer aims at the ring but shares ownership of the channel, so the ring cannot disappear
// while a tap or the microphone connection still holds it.
std::shared_ptr<TonRing> ringVon(const std::shared_ptr<ZudadavizerKanal>& kanal, TonRing& ring) {
    return std::shared_ptr<TonRing>(kanal, &ring);
}

}  // namespace

TranskriptLauf::Dienste TranskriptLauf::anwendungsDienste() {
    Zudadavizer::Dienste zudadavizer = Zudadavizer::anwendungsDienste();
    Dienste dienste;
    dienste.kanal = std::move(zudadavizer.kanal);
    dienste.quelle = zudadavizer.quelle;
    dienste.folger = [](std::shared_ptr<SystemtonAbgriff> quelle) {
        return Zudadavizer::systemtonFolger(std::move(quelle), log, "Transkript: ");
    };
    return dienste;
}

TranskriptLauf::TranskriptLauf(ZudadavizerKonfig konfig)
    : TranskriptLauf(std::move(konfig), anwendungsDienste()) {}

TranskriptLauf::TranskriptLauf(ZudadavizerKonfig konfig, Dienste dienste)
    : m_konfig(std::move(konfig)), m_dienste(std::move(dienste)) {
    // Filled in once here, so starte and stoppe can use it without a null check.
    if (!m_dienste.reservierung) m_dienste.reservierung = SprachReservierung::shared();
}

// Stops what still runs, in the order of stoppe. Disconnecting the microphone and giving back the
// reservation happen only in stoppe, which needs the microphone passed in.
TranskriptLauf::~TranskriptLauf() {
    if (m_folger) m_folger->stoppe();
    if (m_andere) m_andere->stoppe();
    if (m_ich) m_ich->stoppe();
}

SprachRichtung TranskriptLauf::anderePaar(const ZudadavizerKonfig& konfig) {
    if (auto paar = geteilt(konfig.hoerenRichtung)) return *paar;
    return {konfig.quelleSprache(), konfig.zielSprache()};
}

// The user speaks the other way round: with source en and target de and no direction set, the
// others get en to de and the user de to en.
SprachRichtung TranskriptLauf::ichPaar(const ZudadavizerKonfig& konfig) {
    if (auto paar = geteilt(konfig.sprechenRichtung)) return *paar;
    return {konfig.zielSprache(), konfig.quelleSprache()};
}

base::Expected<std::shared_ptr<ZudadavizerKanal>, ZudadavizerFehler> TranskriptLauf::starteKanal(
    const char* name, const SprachRichtung& paar, TranskriptVerteiler& verteiler,
    const char* sprecher) {
    auto erstellt = ZudadavizerKanal::erstelle(name, paar.quelle, paar.ziel, m_konfig, nullptr,
                                               vorlaufS, true, std::nullopt, m_dienste.kanal);
    if (!erstellt) return base::unexpected(erstellt.error());
    std::shared_ptr<ZudadavizerKanal> kanal = std::move(*erstellt);
    // The channel's callbacks must be in place before it starts its queues.
    verteiler.anschliessen(*kanal, sprecher, false);
    if (auto gestartet = kanal->starte(); !gestartet) return base::unexpected(gestartet.error());
    return kanal;
}

// One running channel is enough for success, so a caller who asked for both sees in andere() and
// ich() which one came up. Failures are logged, and the first one's text is returned only when
// neither runs.
base::Expected<void, ZudadavizerFehler> TranskriptLauf::starte(TranskriptVerteiler& verteiler,
                                                               SprechAnschlussZiel& mikrofon,
                                                               bool mitAndere, bool mitIch,
                                                               bool reservieren) {
    m_reserviert = reservieren;
    if (reservieren) {
        // Asked for before a channel is built, and for both pairs even when just one direction is
        // wanted.
        m_dienste.reservierung->abgleichen(
            SprachReservierung::benoetigt(m_konfig, {anderePaar(m_konfig), ichPaar(m_konfig)}));
    }
    std::optional<std::string> ersterFehler;
    if (mitAndere) {
        auto kanal = starteKanal("transkript-andere", anderePaar(m_konfig), verteiler, "andere");
        if (kanal) {
            m_andere = std::move(*kanal);
            // Without a factory or a tap the channel still runs and counts as started; only its
            // sound input is missing.
            if (m_dienste.quelle) {
                m_quelle = m_dienste.quelle(SystemtonQuelle::Einstellung{
                    .praefixe = m_konfig.quelle,
                    .erkennung = ringVon(m_andere, m_andere->eingang),
                    .original = nullptr,
                    .stumm = false});
            }
            if (m_quelle && m_dienste.folger) {
                m_folger = m_dienste.folger(m_quelle);
                if (m_folger) m_folger->starte(false, false);
            }
        } else {
            log.error("Transkript: andere starten nicht: %{public}s", kanal.error().errorDescription());
            ersterFehler = kanal.error().errorDescription();
        }
    }
    if (mitIch) {
        auto kanal = starteKanal("transkript-ich", ichPaar(m_konfig), verteiler, "ich");
        if (kanal) {
            m_ich = std::move(*kanal);
            // Kept as a member because stoppe and verbindeAnschluss compare it with what the
            // microphone currently holds.
            m_anschluss = std::make_shared<SprechAnschluss>(
                ringVon(m_ich, m_ich->eingang), nullptr,
                VoiceOverMischer::Werte{.duckDB = -15,
                                        .absenkenMs = 200,
                                        .haltenMs = 500,
                                        .zurueckMs = 500,
                                        .beitragEndeMs = 3000,
                                        .uebersetzungDB = 0});
            mikrofon.setZudadavizer(m_anschluss);
        } else {
            log.error("Transkript: ich startet nicht: %{public}s", kanal.error().errorDescription());
            // The others' error, if there was one, takes precedence.
            if (!ersterFehler) ersterFehler = kanal.error().errorDescription();
        }
    }
    if (!m_andere && !m_ich) {
        // Undoes the reservation made above; m_reserviert is already set, so stoppe gives it back.
        // The default text covers a call that asked for neither direction.
        stoppe(mikrofon, reservieren);
        return base::unexpected(ZudadavizerFehler::baustein(ersterFehler.value_or("kein Erkenner")));
    }
    log.notice("Transkript ohne Zudadavizer: andere %{public}s %{public}s, ich %{public}s %{public}s",
               m_konfig.quelleSprache(), m_andere ? m_andere->bausteinText() : std::string("–"),
               m_konfig.zielSprache(), m_ich ? m_ich->bausteinText() : std::string("–"));
    return {};
}

void TranskriptLauf::stoppe(SprechAnschlussZiel& mikrofon, bool freigeben) {
    // The follower goes first so that it no longer works on the tap, then the tap is let go, and
    // only then do the channels stop.
    if (m_folger) m_folger->stoppe();
    m_folger.reset();
    m_quelle.reset();
    if (m_andere) m_andere->stoppe();
    if (m_ich) m_ich->stoppe();
    m_andere.reset();
    m_ich.reset();
    // Only this run's own connection is taken off; a newer one set by another owner stays.
    if (m_anschluss && mikrofon.zudadavizer() == m_anschluss) mikrofon.setZudadavizer(nullptr);
    m_anschluss.reset();
    // An empty list gives the reservation back. With freigeben false it stays, and because the
    // flag is cleared either way, a later stoppe does not release it.
    if (freigeben && m_reserviert) m_dienste.reservierung->abgleichen({});
    m_reserviert = false;
}

void TranskriptLauf::verbindeAnschluss(SprechAnschlussZiel& mikrofon) {
    // Does nothing without a user channel, and does not set a connection that is already in place.
    if (m_anschluss && mikrofon.zudadavizer() != m_anschluss) mikrofon.setZudadavizer(m_anschluss);
}

std::vector<std::string> TranskriptLauf::rueckeAuf() {
    std::vector<std::string> berichte;
    // The list holds copies of the pointers, so a channel stays alive while it is asked; one that
    // does not run is null and skipped.
    for (const auto& kanal : {m_andere, m_ich}) {
        if (!kanal) continue;
        for (std::string& bericht : kanal->rueckeAuf()) berichte.push_back(std::move(bericht));
    }
    return berichte;
}

}  // namespace tessora
