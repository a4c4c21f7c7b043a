// The run: construction, start and stop of its two directions with what hangs on them, the
// configuration and volume changes, the level line and the report's engine map.

#include "NorvKamera/interpreter/Zudadavizer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "NorvKamera/interpreter/HelferBausteine.h"
#include "NorvKamera/interpreter/HoerAusgabe.h"
#include "NorvKamera/speech/SystemBausteine.h"
#include "base/Log.h"
#include "base/MainQueue.h"
#include "base/Paths.h"
#include "base/SerialQueue.h"
#include "platform/pipewire/LivePipeWireGraph.h"

namespace tessora {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "zudadavizer"};

// Decibels to a linear amplitude factor, never above 1: -20 dB gives 0.1, while +6 dB is cut to 0
// dB and gives 1.
float gainAusDB(double db) { return static_cast<float>(std::pow(10.0, std::min(db, 0.0) / 20.0)); }

// A gain as the volume change compares it: through decibels limited to 0 dB and back.
float begrenzterGain(float gain) {
    // Written as a negation so that NaN lands here too, and log10 sees only positive numbers. A
    // gain of 1.2 is about 1.6 dB and comes back as 1.
    if (!(gain > 0)) return 0;
    return gainAusDB(20.0 * std::log10(static_cast<double>(gain)));
}

// Expands only "~" and a leading "~/"; a path such as "~name/x" is taken literally. The two
// characters "~/" are cut off because joining a path that begins with a slash would discard the
// home directory. No configured path means no file.
std::optional<std::filesystem::path> protokollDatei(const std::optional<std::string>& pfad) {
    if (!pfad) return std::nullopt;
    if (*pfad == "~") return base::Paths::home();
    if (pfad->starts_with("~/")) return base::Paths::home() / pfad->substr(2);
    return std::filesystem::path(*pfad);
}

// The level of the original: originalDB, else the mixer's duck level.
double originalDB(const ZudadavizerKonfig& konfig) {
    return konfig.originalDB.value_or(konfig.voiceover.duckDB);
}

// The own voice's level under the translation; -96 stands for silence.
double eigeneStimmeDB(const ZudadavizerKonfig& konfig) {
    // An explicit level wins over the word "stumm"; the mixer's duck level is the last resort.
    // eigeneStimmeText decides in the same order, so a change here must be made there too, or the
    // log names a level that is not the one in use.
    if (konfig.eigeneStimmeDB) return *konfig.eigeneStimmeDB;
    return konfig.eigeneStimme == "stumm" ? -96.0 : konfig.voiceover.duckDB;
}

std::string eigeneStimmeText(const ZudadavizerKonfig& konfig) {
    if (konfig.eigeneStimmeDB) return Zudadavizer::pegelText(*konfig.eigeneStimmeDB);
    if (konfig.eigeneStimme == "stumm") return "stumm";
    return Zudadavizer::pegelText(konfig.voiceover.duckDB);
}

// The PipeWire hearing output behind the run's interface; it keeps the rings it plays alive.
class PipeWireAusgabe final : public Zudadavizer::Ausgabe {
public:
    // The output is built from m_teile and not from the parameter, which has already been moved
    // from by then. This relies on m_teile being declared before m_ausgabe, since members are
    // initialised in the order of declaration.
    PipeWireAusgabe(Zudadavizer::AusgabeTeile teile, base::Executor& haupt)
        : m_teile(std::move(teile)),
          m_ausgabe(std::make_shared<HoerAusgabe>(m_teile.mischer, m_teile.originalHoerbar,
                                                  *m_teile.original, *m_teile.stimme, haupt)) {}
    // Runs before the members are destroyed, so the output is told to stop while m_teile still
    // holds the rings. After a normal stoppeHoeren this is the second call of stoppe on the same
    // output.
    ~PipeWireAusgabe() override { m_ausgabe->stoppe(); }

    base::Expected<void, ZudadavizerFehler> starte() override { return m_ausgabe->starte(); }
    void stoppe() override { m_ausgabe->stoppe(); }

private:
    const Zudadavizer::AusgabeTeile m_teile;  // declared first: outlives the output
    const std::shared_ptr<HoerAusgabe> m_ausgabe;
};

// A ring inside a direction, kept alive by the direction.
std::shared_ptr<TonRing> ringVon(const std::shared_ptr<ZudadavizerKanal>& kanal, TonRing& ring) {
    // The aliasing constructor shares the count of kanal but points at the ring. The ring is
    // therefore never deleted on its own, and whoever holds the result keeps the whole channel in
    // memory, even after the run has reset its own pointer to it.
    return std::shared_ptr<TonRing>(kanal, &ring);
}

}  // namespace

// Fills in the services the caller left empty, so tests or other callers can replace single ones,
// then builds the run. The services bild, ausgabe, quelle and folger get no default: an empty one
// means that the run goes without that part. The image is the only step here that can return an
// error.
base::Expected<std::unique_ptr<Zudadavizer>, ZudadavizerFehler> Zudadavizer::erstelle(
    ZudadavizerKonfig konfig, std::shared_ptr<TranskriptVerteiler> transkript,
    std::shared_ptr<TeilenAnschluss> teilen, Dienste dienste) {
    if (!dienste.uhr) dienste.uhr = std::make_shared<base::SystemClock>();
    // Must follow the line above: the channels then share the run's clock, also when that clock is
    // the default one.
    if (!dienste.kanal.uhr) dienste.kanal.uhr = dienste.uhr;
    if (!dienste.anschluss) {
        dienste.anschluss = [](std::shared_ptr<TonRing> eingang,
                               std::shared_ptr<TonRing> uebersetzung,
                               const VoiceOverMischer::Werte& werte) {
            return std::make_shared<SprechAnschluss>(std::move(eingang), std::move(uebersetzung),
                                                     werte);
        };
    }
    if (!dienste.reservierung) dienste.reservierung = SprachReservierung::shared();
    if (!dienste.hintergrund) {
        dienste.hintergrund =
            std::make_shared<base::SerialQueue>("software.ombrelon.tessora.zudadavizer.hintergrund");
    }
    if (!dienste.namen) dienste.namen = [] { return BekannteNamen::gemeinsam(); };
    if (!dienste.woerterbuch) {
        dienste.woerterbuch = [](const std::string& sprache) { return Woerterbuch::fuer(sprache); };
    }
    // Built before the run, so a failure returns the error and no half-made run exists. Without
    // the service the pointer stays null, and starte hands that null to the image target.
    std::shared_ptr<ZudadavizerBild> bild;
    if (dienste.bild) {
        auto gebaut = dienste.bild(konfig);
        if (!gebaut) return base::unexpected(gebaut.error());
        bild = std::move(*gebaut);
    }
    return std::unique_ptr<Zudadavizer>(new Zudadavizer(std::move(konfig), std::move(bild),
                                                        std::move(transkript), std::move(teilen),
                                                        std::move(dienste)));
}

std::shared_ptr<SystemtonAbgriff> Zudadavizer::systemtonQuelle(
    SystemtonQuelle::Einstellung einstellung) {
    // One connection per tap: its objects die with it, whatever happens to the others.
    SystemtonQuelle::Dienste teile;
    teile.graph = std::make_shared<platform::LivePipeWireGraph>();
    return std::make_shared<SystemtonQuelle>(std::move(einstellung), std::move(teile));
}

std::shared_ptr<SystemtonFolger> Zudadavizer::systemtonFolger(
    std::shared_ptr<SystemtonAbgriff> quelle, base::Log protokoll, std::string praefix) {
    // The follower listens to the graph its tap works on; a tap of another kind has none.
    const auto echte = std::dynamic_pointer_cast<SystemtonQuelle>(quelle);
    // The cast yields null for a tap that is not a SystemtonQuelle, and the follower's services
    // are then made without a graph. It has to come before the move of quelle below, which empties
    // the pointer.
    auto teile = SystemtonFolger::liveDienste(echte ? echte->graph() : nullptr);
    return SystemtonFolger::erstelle(std::move(quelle), protokoll, std::move(praefix),
                                     std::move(teile), 0.4);
}

// Supplies the services that reach the real audio system and the engine builder. The clock,
// microphone connection, reservation, background queue, names and dictionary are filled in by
// erstelle where they are empty.
Zudadavizer::Dienste Zudadavizer::anwendungsDienste() {
    // Made on the main thread with the first run, kept for the program's life: the hearing
    // output's reconnect hops through it.
    static base::MainQueue haupt;
    // The lambda runs once, on the first call; later runs share the same builder. It is handed out
    // as const, so all registrations have to happen inside the lambda.
    static const std::shared_ptr<const BausteinBauer> bauer = [] {
        auto b = std::make_shared<BausteinBauer>();
        registriereHelferBausteine(*b);
        registriereSystemBausteine(*b);
        return b;
    }();
    Dienste dienste;
    dienste.kanal.bauer = bauer;
    dienste.bild = [](const ZudadavizerKonfig& konfig)
        -> base::Expected<std::shared_ptr<ZudadavizerBild>, ZudadavizerFehler> {
        auto bild = ZudadavizerBild::erstelle(konfig);
        if (!bild) return base::unexpected(bild.error());
        return std::shared_ptr<ZudadavizerBild>(std::move(*bild));
    };
    dienste.ausgabe = [](AusgabeTeile teile) -> std::shared_ptr<Ausgabe> {
        return std::make_shared<PipeWireAusgabe>(std::move(teile), haupt);
    };
    dienste.quelle = systemtonQuelle;
    dienste.folger = [](std::shared_ptr<SystemtonAbgriff> quelle) {
        return systemtonFolger(std::move(quelle), log, "");
    };
    return dienste;
}

// The hearing level is computed from m_konfig, not from the moved-from parameter, so m_konfig has
// to be declared before m_hoerPegel. Level and original ring belong to the run and not to a
// direction: they survive a restart of hearing, and each new hearing mixer gets the same level
// object.
Zudadavizer::Zudadavizer(ZudadavizerKonfig konfig, std::shared_ptr<ZudadavizerBild> bild,
                         std::shared_ptr<TranskriptVerteiler> transkript,
                         std::shared_ptr<TeilenAnschluss> teilen, Dienste dienste)
    : m_konfig(std::move(konfig)),
      m_bild(std::move(bild)),
      m_transkript(std::move(transkript)),
      m_teilen(std::move(teilen)),
      m_dienste(std::move(dienste)),
      m_original(std::make_shared<TonRing>(originalGroesse)),
      m_hoerPegel(std::make_shared<VoiceOverMischer::Pegel>(gainAusDB(originalDB(m_konfig)))) {
    m_protokoll = std::make_shared<SatzProtokoll>(
        m_konfig.pruefen, m_konfig.texteLoggen, SatzProtokoll::isoZeit(m_dienste.uhr->wallTime()),
        protokollDatei(m_konfig.satzprotokoll), m_dienste.uhr);
}

Zudadavizer::~Zudadavizer() {
    *m_lebt = false;
    // A run released without stoppe still ends its directions, so no feeder outlives it.
    if (m_hoeren) stoppeHoeren();
    // Without a microphone the step that takes the connection off it is skipped; only a call that
    // passes the microphone does that.
    if (m_sprechen) stoppeSprechen(nullptr);
}

// Guards the methods that touch the run's unlocked state. It is no debug assertion: a call from
// another thread logs the name given in `was` and ends the program in every build.
void Zudadavizer::pruefeThread(const char* was) const {
    if (base::MainQueue().isCurrent()) return;
    log.fault("Zudadavizer: %{public}s nicht auf dem Hauptthread", was);
    std::abort();
}

// Three outcomes: "aus" switches the direction off, a text that zerlegePaar can read gives its own
// pair, and a missing or unreadable text falls back to the standard pair. An unreadable text
// therefore does not switch the direction off.
std::optional<SprachRichtung> Zudadavizer::richtung(const std::optional<std::string>& text,
                                                    const SprachRichtung& standard) {
    if (text && *text == "aus") return std::nullopt;
    if (text) {
        if (auto paar = ZudadavizerKonfig::zerlegePaar(*text)) return paar;
    }
    return standard;
}

// Hearing goes from source to target and speaking the other way: with source en and target de,
// hearing is en→de and speaking de→en. Each can be overridden or switched off without touching the
// other.
std::optional<SprachRichtung> Zudadavizer::hoerRichtung(const ZudadavizerKonfig& konfig) const {
    return richtung(konfig.hoerenRichtung, {konfig.quelleSprache(), konfig.zielSprache()});
}

std::optional<SprachRichtung> Zudadavizer::sprechRichtung(const ZudadavizerKonfig& konfig) const {
    return richtung(konfig.sprechenRichtung, {konfig.zielSprache(), konfig.quelleSprache()});
}

std::string Zudadavizer::richtungText(const std::optional<SprachRichtung>& paar) const {
    return paar ? paar->quelle + "→" + paar->ziel : std::string("Original");
}

std::string Zudadavizer::pegelText(double db) {
    // Compared before rounding: -96 reads "stumm", but -95.6 still reads "-96 dB". Halves round
    // away from zero, so -6.5 becomes "-7 dB".
    if (db <= -96) return "stumm";
    return std::to_string(std::llround(db)) + " dB";
}

std::string Zudadavizer::prozentText(std::int64_t anzahl, std::int64_t gesamt) {
    // Avoids dividing by zero when no frame was counted and keeps "nothing ran" apart from "0.0%".
    // One of three gives "33.3%".
    if (gesamt == 0) return "–";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%",
                  static_cast<double>(anzahl) / static_cast<double>(gesamt) * 100.0);
    return text;
}

std::string Zudadavizer::gedruckt(const ZudadavizerFehler& fehler) {
    switch (fehler.art) {
    case ZudadavizerFehler::Art::konfig: return "konfig(\"" + fehler.text + "\")";
    case ZudadavizerFehler::Art::baustein: return "baustein(\"" + fehler.text + "\")";
    case ZudadavizerFehler::Art::coreAudio:
        return "coreAudio(\"" + fehler.text + "\", " + std::to_string(fehler.status) + ")";
    }
    return fehler.text;
}

// Languages are reserved before any channel starts. The directions start independently, so if one
// fails it is logged and the other still runs. Linking comes after both attempts because it needs
// to know which channels exist, and only then are the terms brought up to date.
void Zudadavizer::starte(ZudadavizerBildZiel* bildZiel, SprechAnschlussZiel* mikrofon) {
    pruefeThread("starte");
    if (bildZiel) bildZiel->setZudadavizerBild(m_bild);
    reserviereSprachen();
    log.notice("Zudadavizer an: Paar %{public}s (Einstellungen Fassung %ld), hören %{public}s, "
               "sprechen %{public}s, Original %{public}s %{public}s, eigene Stimme %{public}s, "
               "Untertitel %{public}s",
               m_konfig.paar, static_cast<long>(m_konfig.fassung),
               richtungText(hoerRichtung(m_konfig)), richtungText(sprechRichtung(m_konfig)),
               m_konfig.original, pegelText(originalDB(m_konfig)), eigeneStimmeText(m_konfig),
               m_konfig.untertitel ? "an" : "aus");
    if (hoerRichtung(m_konfig)) starteHoeren();
    if (sprechRichtung(m_konfig)) starteSprechen(mikrofon);
    verbindeRichtungen();
    aktualisiereBegriffe();
    // The check of m_takt keeps a second call from creating another timer, which would write every
    // level line twice. stoppe sets the pointer back to null, so a later start gets a new timer.
    if (m_dienste.takt && !m_takt) {
        m_takt = new QTimer(this);
        m_takt->setInterval(static_cast<int>(taktS * 1000));
        connect(m_takt, &QTimer::timeout, this, &Zudadavizer::pegelZeile);
        m_takt->start();
    }
}

base::Expected<std::shared_ptr<ZudadavizerKanal>, ZudadavizerFehler> Zudadavizer::erstelleKanal(
    const std::string& name, const SprachRichtung& paar) {
    return ZudadavizerKanal::erstelle(name, paar.quelle, paar.ziel, m_konfig, m_protokoll,
                                      vorlaufS, false, std::nullopt, m_dienste.kanal);
}

// Builds the hearing path from the inside out: channel, mixer and output, then tap and follower.
// m_hoeren is set only once the channel runs, so the early returns leave no member to reset; from
// then on a failure goes through stoppeHoeren. Failures are logged, not returned, so a caller sees
// them only by hoeren() being null.
void Zudadavizer::starteHoeren() {
    const auto paar = hoerRichtung(m_konfig);
    if (!paar) return;
    auto erstellt = erstelleKanal("hoeren", *paar);
    if (!erstellt) {
        log.error("Hörrichtung startet nicht: %{public}s", gedruckt(erstellt.error()));
        return;
    }
    std::shared_ptr<ZudadavizerKanal> kanal = std::move(*erstellt);
    // Transcript and sharing are attached before the channel starts, so they are in place when it
    // begins to work.
    if (m_transkript) m_transkript->anschliessen(*kanal, "andere", true);
    if (m_teilen) m_teilen->anschliessen(kanal);
    if (auto gestartet = kanal->starte(); !gestartet) {
        log.error("Hörrichtung startet nicht: %{public}s", gedruckt(gestartet.error()));
        return;
    }
    m_hoeren = kanal;
    // The ring outlives a single hearing direction. Without emptying it, sound left from before a
    // restart would be played at the start of the new one.
    m_original->skip(m_original->available());

    if (m_dienste.ausgabe) {
        std::shared_ptr<VoiceOverMischer> mischer;
        // The mixer rejects unusable values with an exception. It is caught here and handled like
        // any other failed start; m_ausgabe is still null at this point, which stoppeHoeren allows
        // for.
        try {
            mischer = std::make_shared<VoiceOverMischer>(ZudadavizerKanal::ausgabeRate,
                                                         m_hoerPegel, m_konfig.voiceover);
        } catch (const std::invalid_argument& fehler) {
            log.error("Hörrichtung startet nicht: %{public}s", fehler.what());
            stoppeHoeren();
            return;
        }
        m_ausgabe = m_dienste.ausgabe(AusgabeTeile{.mischer = mischer,
                                                   .originalHoerbar = m_konfig.original != "stumm",
                                                   .original = m_original,
                                                   .maxRueckstand = maxRueckstand,
                                                   .stimme = ringVon(kanal, kanal->ausgabe)});
        // Kept beside the output because pegelZeile reads and clears the mixer's frame counters.
        m_ausgabeMischer = mischer;
        // A factory that returns null is turned into an error, so both cases take the same way out
        // below.
        auto gestartet = m_ausgabe ? m_ausgabe->starte()
                                   : base::Expected<void, ZudadavizerFehler>(base::unexpected(
                                         ZudadavizerFehler::baustein("keine Hörausgabe")));
        if (!gestartet) {
            log.error("Hörrichtung startet nicht: %{public}s", gedruckt(gestartet.error()));
            // A direction that hears nothing must not look as if it ran: it goes as a whole,
            // and sharing forgets its pair.
            stoppeHoeren();
            return;
        }
    }

    // Comes last, so no tap is created for a direction whose output failed. It is given two rings:
    // the channel's input for recognition and the run's original ring, which the output plays.
    if (m_dienste.quelle) {
        m_quelle = m_dienste.quelle(SystemtonQuelle::Einstellung{
            .praefixe = m_konfig.quelle,
            .erkennung = ringVon(kanal, kanal->eingang),
            .original = m_original,
            .stumm = true});
    }
    if (m_quelle && m_dienste.folger) {
        m_folger = m_dienste.folger(m_quelle);
        if (m_folger) m_folger->starte(false, false);
    }
}

// Same pattern as starteHoeren: m_sprechen is set only after the channel has started. The
// microphone gets the connection as the very last step, when the channel behind its rings is
// already running.
void Zudadavizer::starteSprechen(SprechAnschlussZiel* mikrofon) {
    const auto paar = sprechRichtung(m_konfig);
    if (!paar) return;
    auto erstellt = erstelleKanal("sprechen", *paar);
    if (!erstellt) {
        log.error("Sprechrichtung startet nicht: %{public}s", gedruckt(erstellt.error()));
        return;
    }
    std::shared_ptr<ZudadavizerKanal> kanal = std::move(*erstellt);
    if (m_bild) {
        // The channel holds the image weakly, so the callback does not prolong the image's life;
        // once the image is gone, subtitles are dropped silently. The callback is set before the
        // channel starts, so the first piece is not missed.
        kanal->onStueckBeginn = [bild = std::weak_ptr<ZudadavizerBild>(m_bild)](
                                    const std::string& text, std::int64_t satz, double,
                                    double dauer) {
            if (auto b = bild.lock()) b->zeigeUntertitel(text, satz, dauer);
        };
    }
    if (m_transkript) m_transkript->anschliessen(*kanal, "ich", true);
    if (auto gestartet = kanal->starte(); !gestartet) {
        log.error("Sprechrichtung startet nicht: %{public}s", gedruckt(gestartet.error()));
        return;
    }
    m_sprechen = kanal;
    // A copy, because only this mixer gets the own voice's level as duck level; the hearing mixer
    // takes the configured values unchanged. With "stumm" and no explicit level it is -96 here.
    VoiceOverMischer::Werte werte = m_konfig.voiceover;
    werte.duckDB = eigeneStimmeDB(m_konfig);
    m_anschluss = m_dienste.anschluss(ringVon(kanal, kanal->eingang),
                                      ringVon(kanal, kanal->ausgabe), werte);
    if (mikrofon) mikrofon->setZudadavizer(m_anschluss);
}

// Also takes down a half-built direction, so each pointer is checked. Sharing is told first, while
// m_hoeren still shows that there was a pair to forget. Follower, output and channel are stopped
// before any of the audio objects is released. The follower was given its own pointer to the tap,
// so resetting m_quelle alone need not free the tap.
void Zudadavizer::stoppeHoeren() {
    if (m_hoeren && m_teilen) m_teilen->setzeRichtung(std::nullopt);
    if (m_folger) m_folger->stoppe();
    m_folger.reset();
    if (m_ausgabe) m_ausgabe->stoppe();
    if (m_hoeren) m_hoeren->stoppe();
    m_quelle.reset();
    m_ausgabe.reset();
    m_ausgabeMischer.reset();
    m_hoeren.reset();
}

void Zudadavizer::stoppeSprechen(SprechAnschlussZiel* mikrofon) {
    // The microphone lets go before the channel stops, and only if it still holds this run's
    // connection. The comparison needs m_anschluss, so it has to come before the reset below.
    if (mikrofon && mikrofon->zudadavizer() == m_anschluss) mikrofon->setZudadavizer(nullptr);
    if (m_sprechen) m_sprechen->stoppe();
    m_sprechen.reset();
    m_anschluss.reset();
}

// Call after every start or stop of a direction. If the other one is not running, its null pointer
// is passed on, so a channel that kept running does not stay linked to a replaced partner.
void Zudadavizer::verbindeRichtungen() {
    if (m_hoeren) m_hoeren->setzeGegenrichtung(m_sprechen);
    if (m_sprechen) m_sprechen->setzeGegenrichtung(m_hoeren);
}

// Passes on the complete need of the present configuration, not a difference, so m_konfig must
// already be the new one. stoppe passes an empty set in the same way.
void Zudadavizer::reserviereSprachen() {
    m_dienste.reservierung->abgleichen(
        SprachReservierung::benoetigt(m_konfig, m_konfig.richtungsPaare()));
}

// The timer goes first, so no level line runs during the teardown. The record is written only
// after both directions have stopped, directly and with age 0, where pegelZeile posts the write
// and passes schreibAlterS.
void Zudadavizer::stoppe(ZudadavizerBildZiel* bildZiel, SprechAnschlussZiel* mikrofon) {
    pruefeThread("stoppe");
    if (m_takt) {
        m_takt->stop();
        delete m_takt;
        m_takt = nullptr;
    }
    stoppeHoeren();
    stoppeSprechen(mikrofon);
    m_protokoll->schreibe(m_dienste.uhr->wallTime(), 0);
    m_dienste.reservierung->abgleichen({});
    if (mikrofon) mikrofon->setZudadavizer(nullptr);
    if (bildZiel) bildZiel->setZudadavizerBild(nullptr);
    log.notice("Zudadavizer aus");
}

void Zudadavizer::umstellen(ZudadavizerKonfig neu, SprechAnschlussZiel* mikrofon) {
    pruefeThread("umstellen");
    // The new configuration goes in first because the start methods read m_konfig; the old one is
    // kept only for comparing the directions. If just speaking changes, say from "aus" to a pair,
    // hearing runs on without a break.
    const ZudadavizerKonfig alt = std::exchange(m_konfig, std::move(neu));
    const bool hoerenNeu = hoerRichtung(alt) != hoerRichtung(m_konfig);
    const bool sprechenNeu = sprechRichtung(alt) != sprechRichtung(m_konfig);
    // The new configuration is kept even so, and the next start of a direction uses it. Running
    // channels are not touched; levels reach them through setzePegel.
    if (!hoerenNeu && !sprechenNeu) return;
    if (hoerenNeu) {
        stoppeHoeren();
        if (hoerRichtung(m_konfig)) starteHoeren();
    }
    if (sprechenNeu) {
        stoppeSprechen(mikrofon);
        if (sprechRichtung(m_konfig)) starteSprechen(mikrofon);
    }
    verbindeRichtungen();
    aktualisiereBegriffe();
    reserviereSprachen();
    log.notice("Zudadavizer umgestellt: hören %{public}s, sprechen %{public}s",
               richtungText(hoerRichtung(m_konfig)), richtungText(sprechRichtung(m_konfig)));
}

// Takes effect on the running mixers through the shared level objects, without restarting
// anything. Inside this method the parameters hide the helper functions of the same names.
void Zudadavizer::setzePegel(double originalDB, double eigeneStimmeDB) {
    pruefeThread("setzePegel");
    const float g1 = gainAusDB(originalDB);
    const float g2 = gainAusDB(eigeneStimmeDB);
    // The stored gain takes the same way through decibels as the new one, so a stored 1.2 and a
    // request for 0 dB both count as 1. The tolerance is linear and absorbs rounding; at the quiet
    // end it also makes -80 dB (0.0001) and -96 dB (about 0.000016) equal.
    const bool originalGleich = std::abs(begrenzterGain(m_hoerPegel->wert()) - g1) <= 0.0001f;
    const bool stimmeGleich =
        !m_anschluss || std::abs(begrenzterGain(m_anschluss->pegel->wert()) - g2) <= 0.0001f;
    // Returns without a log line only if both levels are unchanged; a missing connection counts as
    // unchanged. If one differs, both are set again.
    if (originalGleich && stimmeGleich) return;
    m_hoerPegel->setze(g1);
    if (m_anschluss) m_anschluss->pegel->setze(g2);
    log.notice("Zudadavizer: Original der anderen %{public}s, meine Stimme %{public}s",
               pegelText(originalDB), pegelText(eigeneStimmeDB));
}

void Zudadavizer::pegelZeile() {
    pruefeThread("pegelZeile");
    if (m_quelle) {
        const SystemtonAbgriff::Zaehler zaehler = m_quelle->zaehlerAbholen();
        // A peak of 0.5 gives about -6.0 dBFS. Zero has no logarithm, so silence is shown as -120.
        const double spitze =
            zaehler.spitze > 0 ? 20.0 * std::log10(static_cast<double>(zaehler.spitze)) : -120.0;
        std::int64_t abgesenkt = 0, begrenzt = 0, gesamt = 0;
        if (m_ausgabeMischer) {
            // Reading and clearing in one atomic step loses no frame counted meanwhile, and each
            // line covers only the time since the previous one. With 480 of 960 frames ducked the
            // line says "50.0%"; with no frames at all it shows a dash.
            abgesenkt = m_ausgabeMischer->duckedFrames.exchange(0);
            begrenzt = m_ausgabeMischer->clippedFrames.exchange(0);
            gesamt = m_ausgabeMischer->totalFrames.exchange(0);
        }
        log.notice("hoeren: tap %{public}s rahmen=%ld spitze=%.*fdBFS "
                   "original_abgesenkt=%{public}s begrenzer=%{public}s",
                   m_quelle->laeuft() ? "an" : "aus", static_cast<long>(zaehler.rahmen), 1,
                   spitze, prozentText(abgesenkt, gesamt), prozentText(begrenzt, gesamt));
    }
    if (m_anschluss) {
        std::int64_t abgesenkt = 0, begrenzt = 0, gesamt = 0;
        // There may be no mixer yet; the counts then stay 0. The microphone is reported as "an"
        // only if at least one frame was mixed since the last line.
        if (const auto mischer = m_anschluss->letzter()) {
            abgesenkt = mischer->duckedFrames.exchange(0);
            begrenzt = mischer->clippedFrames.exchange(0);
            gesamt = mischer->totalFrames.exchange(0);
        }
        log.notice("sprechen: mikrofon %{public}s original_abgesenkt=%{public}s "
                   "begrenzer=%{public}s",
                   gesamt >= 1 ? "an" : "aus", prozentText(abgesenkt, gesamt),
                   prozentText(begrenzt, gesamt));
    }
    // The write is left to the background queue so that it does not hold up the main thread. The
    // task owns record and clock itself and does not capture the run, so it may still execute
    // after the run is gone.
    m_dienste.hintergrund->post([protokoll = m_protokoll, uhr = m_dienste.uhr] {
        protokoll->schreibe(uhr->wallTime(), schreibAlterS);
    });
}

// No value means that hearing is not running; false also covers a reading stage with no active
// engine at the moment and a run without a builder.
std::optional<bool> Zudadavizer::hoerenMitAppleStimme() const {
    pruefeThread("hoerenMitAppleStimme");
    if (!m_hoeren) return std::nullopt;
    const auto aktiv = m_hoeren->vorlesen->aktiv();
    if (!aktiv || !m_dienste.kanal.bauer) return false;
    return m_dienste.kanal.bauer->istSystemstimme(*aktiv);
}

ZudadavizerBericht Zudadavizer::bericht() const {
    pruefeThread("bericht");
    std::map<std::string, std::string> kennungen;
    for (const auto& kanal : kanaele()) {
        for (const auto& weiche : {kanal->erkennen, kanal->uebersetzen, kanal->vorlesen}) {
            // The returned pointers keep an engine alive while it is read, even if its switch
            // replaces it meanwhile. The map is keyed by name: if two stages or directions use the
            // same name, the later one wins, with speaking after hearing and comparison after
            // active.
            for (const auto& engine : {weiche->aktiv(), weiche->vergleich()}) {
                if (engine) kennungen[engine->name()] = engine->kennung();
            }
        }
    }
    return ZudadavizerBericht(*m_protokoll, m_konfig, kennungen, m_dienste.uhr->wallTime());
}

void Zudadavizer::protokolliere(const std::string& text) {
    pruefeThread("protokolliere");
    log.notice("%{public}s", text);
}

std::vector<std::shared_ptr<ZudadavizerKanal>> Zudadavizer::kanaele() const {
    std::vector<std::shared_ptr<ZudadavizerKanal>> liste;
    if (m_hoeren) liste.push_back(m_hoeren);
    if (m_sprechen) liste.push_back(m_sprechen);
    return liste;
}

const Vokabular& Zudadavizer::vokabular() const { return m_vokabular; }
void Zudadavizer::setVokabular(Vokabular vokabular) {
    pruefeThread("setVokabular");
    m_vokabular = std::move(vokabular);
}
const ZudadavizerKonfig& Zudadavizer::konfig() const { return m_konfig; }
const std::shared_ptr<ZudadavizerBild>& Zudadavizer::bild() const { return m_bild; }
const std::shared_ptr<SatzProtokoll>& Zudadavizer::protokoll() const { return m_protokoll; }
// Null while the direction is switched off, after a failed start and after stoppe. The caller
// shares ownership, so a channel it holds stays in memory after the run has stopped it.
std::shared_ptr<ZudadavizerKanal> Zudadavizer::hoeren() const { return m_hoeren; }
std::shared_ptr<ZudadavizerKanal> Zudadavizer::sprechen() const { return m_sprechen; }
std::shared_ptr<SprechAnschluss> Zudadavizer::anschluss() const { return m_anschluss; }
const std::shared_ptr<TonRing>& Zudadavizer::original() const { return m_original; }
// A linear gain, not decibels: -20 dB reads as 0.1.
float Zudadavizer::hoerPegel() const { return m_hoerPegel->wert(); }
std::int64_t Zudadavizer::begriffeStand() const { return m_begriffeStand; }

}  // namespace tessora
