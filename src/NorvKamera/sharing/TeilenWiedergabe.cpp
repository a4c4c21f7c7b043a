/*
 * Runs one listen-in playback at a time. The rings and the level objects are made once in the
 * constructor and survive each restart, while start() builds a fresh mixer, output, tap and
 * follower around them and stop() drops those four again. The setters write just the level objects
 * the mixer was handed, so a level set while nothing runs holds for the next start.
 */
#include "NorvKamera/sharing/TeilenWiedergabe.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "NorvKamera/interpreter/HoerAusgabe.h"
#include "NorvKamera/interpreter/Zudadavizer.h"
#include "NorvKamera/sharing/TonRing.h"
#include "NorvKamera/speech/SystemtonFolger.h"
#include "base/Log.h"
#include "base/MainQueue.h"

namespace tessora {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "teilen"};

// The PipeWire hearing output under the listen-in node's name.
base::Expected<std::function<void()>, ZudadavizerFehler> pipeWireAusgabe(
    const TeilenWiedergabe::Teile& teile) {
    // Made on the main thread with the first playback and kept: the output's reconnect hops
    // through it.
    static base::MainQueue haupt;
    // The rings are passed on as plain references, so the output must be stopped before the
    // TeilenWiedergabe that owns them goes.
    auto ausgabe = std::make_shared<HoerAusgabe>(
        teile.mischer, true, teile.original, teile.stimme, haupt,
        HoerAusgabe::Knoten{.name = TeilenWiedergabe::knotenName,
                            .beschreibung = TeilenWiedergabe::knotenBeschreibung});
    if (auto gestartet = ausgabe->starte(); !gestartet) {
        return base::unexpected(gestartet.error());
    }
    // The closure shares ownership of the output and so keeps it alive after this function
    // returns.
    return std::function<void()>([ausgabe] { ausgabe->stoppe(); });
}

// Amplitude factor 10^(dB/20), capped at 0 dB: -20 gives 0.1, while +6 gives 1.0 and not about 2.
float gain(double db) { return static_cast<float>(std::pow(10.0, std::min(db, 0.0) / 20.0)); }

}  // namespace

TeilenWiedergabe::TeilenWiedergabe(Dienste dienste)
    : m_dienste(std::move(dienste)),
      m_ring(std::make_shared<TonRing>(ringGroesse)),
      m_original(std::make_shared<TonRing>(originalGroesse)),
      m_erkennung(std::make_shared<TonRing>(erkennungGroesse)),
      m_vorab(std::make_shared<VoiceOverMischer::Vorab>(0)),
      m_originalPegel(std::make_shared<VoiceOverMischer::Pegel>(0.1f)),
      m_stimmePegel(std::make_shared<VoiceOverMischer::Pegel>(1.0f)) {}

TeilenWiedergabe::~TeilenWiedergabe() { stop(); }

base::Expected<void, ZudadavizerFehler> TeilenWiedergabe::start(
    const std::vector<std::string>& programme) {
    // The old output has to end first, because the skip below moves the ring's read position,
    // which is allowed only to the consumer or while none runs.
    stop();
    // Playback begins with what the listener writes from now on.
    m_ring->skip(m_ring->available());

    auto mischer = std::make_shared<VoiceOverMischer>(HoerAusgabe::rate, m_originalPegel, werte,
                                                      m_stimmePegel, m_vorab);
    const AusgabeFabrik fabrik = m_dienste.ausgabe ? m_dienste.ausgabe : pipeWireAusgabe;
    auto stoppen = fabrik(Teile{.mischer = mischer, .original = *m_original, .stimme = *m_ring});
    // No member has been set yet, so after a failure laeuft() stays false and the local mixer is
    // released.
    if (!stoppen) {
        return base::unexpected(stoppen.error());
    }
    m_mischer = std::move(mischer);
    m_ausgabeStoppen = std::move(*stoppen);

    SystemtonQuelle::Einstellung einstellung{.praefixe = programme,
                                             .erkennung = m_erkennung,
                                             .original = m_original,
                                             .stumm = true};
    m_quelle = m_dienste.quelle ? m_dienste.quelle(std::move(einstellung))
                                : Zudadavizer::systemtonQuelle(std::move(einstellung));
    // A missing tap or follower is no error: the output keeps running and start() still succeeds.
    if (m_quelle) {
        m_folger = m_dienste.folger ? m_dienste.folger(m_quelle)
                                    : Zudadavizer::systemtonFolger(m_quelle, log, "Mithören: ");
        if (m_folger) m_folger->starte(false, false);
    }
    return {};
}

// Ends the follower before the tap it was made for, and the output last. Each step copes with an
// empty member, so start() and the destructor can call this when nothing runs.
void TeilenWiedergabe::stop() {
    if (m_folger) m_folger->stoppe();
    m_folger.reset();
    m_quelle.reset();
    if (m_ausgabeStoppen) m_ausgabeStoppen();
    m_ausgabeStoppen = nullptr;
    m_mischer.reset();
    // A later start must not begin lowered.
    m_vorab->setze(0);
}

void TeilenWiedergabe::setzePegel(double originalDB, double stimmeDB) {
    // The original drops to stummPegel at -40, whereas -39 still gives about 0.011. The voice has
    // no such step.
    m_originalPegel->setze(originalDB <= -40 ? stummPegel : gain(originalDB));
    m_stimmePegel->setze(gain(stimmeDB));
}

void TeilenWiedergabe::setzeVorab(double hostZeit) { m_vorab->setze(hostZeit); }

}  // namespace tessora
