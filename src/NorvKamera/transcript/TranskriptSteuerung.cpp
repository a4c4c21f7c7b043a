/*
 * Keeps the transcript in step with the interpreter. starte opens the file through the writer,
 * publishes laeuft and then hands over to aktualisiere, which works out the directions the
 * interpreter does not supply and keeps, replaces or drops an own recognition run for them.
 * aktualisiere can be repeated at will, because a key built from the inputs tells whether the
 * present run still fits. m_lage is the gate: starte returns when it is laeuft, aktualisiere when
 * it is not. stoppe ends the run first and closes the file afterwards.
 */
#include "NorvKamera/transcript/TranskriptSteuerung.h"

#include <algorithm>
#include <utility>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include "NorvKamera/interpreter-ui/UebersetzenWahl.h"
#include "NorvKamera/interpreter/HelferOrte.h"
#include "NorvKamera/interpreter/Zudadavizer.h"
#include "NorvKamera/interpreter/ZudadavizerEinstellungen.h"
#include "NorvKamera/interpreter/ZudadavizerProdukt.h"
#include "NorvKamera/interpreter/ZudadavizerSteuerung.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/packs/Sprachpakete.h"
#include "NorvKamera/speech/SprachReservierung.h"
#include "NorvKamera/transcript/TranskriptEinstellungen.h"
#include "NorvKamera/transcript/TranskriptLauf.h"
#include "base/HostClock.h"
#include "base/Log.h"

namespace fs = std::filesystem;

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "transkript"};

// Looks the text up under a fixed context, because a free function has no tr() of its own. Without
// a matching translation Qt hands back the German source text.
std::string uebersetzt(const char* text, const char* kommentar) {
    return QCoreApplication::translate("TranskriptSteuerung", text, kommentar).toStdString();
}

// Default for Dienste::richtungen. A Lauf that has no Zudadavizer yet counts as running with both
// directions missing, so aktualisiere covers both with an own run meanwhile.
TranskriptSteuerung::Richtungen vomZudadavizer(const ZudadavizerSteuerung& steuerung) {
    ZudadavizerSteuerung::Lauf* lauf = steuerung.zudadavizer();
    if (lauf == nullptr) return {};
    const Zudadavizer* run = lauf->zudadavizer();
    return {.laeuft = true,
            .hoeren = run != nullptr && run->hoeren() != nullptr,
            .sprechen = run != nullptr && run->sprechen() != nullptr};
}

const char* wahr(bool wert) { return wert ? "true" : "false"; }

}  // namespace

TranskriptSteuerung::TranskriptSteuerung(QObject* parent)
    : TranskriptSteuerung(Dienste{}, parent) {}

// Fills the gaps in dienste before anything uses them. The clock has to come first, since the
// writer's environment borrows it, and both must be set before the writer is built.
TranskriptSteuerung::TranskriptSteuerung(Dienste dienste, QObject* parent)
    : QObject(parent), m_dienste(std::move(dienste)) {
    if (!m_dienste.uhr) m_dienste.uhr = std::make_shared<base::SystemClock>();
    // One clock for controller and writer, so the start, the footer and the deadlines are measured
    // on the same time.
    if (!m_dienste.verteiler.uhr) m_dienste.verteiler.uhr = m_dienste.uhr;
    if (!m_dienste.richtungen) m_dienste.richtungen = vomZudadavizer;
    if (!m_dienste.lauf) {
        m_dienste.lauf = [](const ZudadavizerKonfig& konfig) {
            return std::make_unique<TranskriptLauf>(konfig);
        };
    }
    // Must be a shared_ptr: the writer's posted work and callbacks reach it through weak_from_this
    // and would do nothing without a shared owner.
    m_verteiler = std::make_shared<TranskriptVerteiler>(m_dienste.verteiler);
    // Lines a killed transcript still held go to their files before a new one starts (the
    // writer's queue runs it before any opening).
    m_verteiler->nachtragen();
    if (QCoreApplication* app = QCoreApplication::instance()) {
        m_beendenBeobachter = connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            Q_ASSERT(QThread::currentThread() == thread());
            beende();
        });
    }
}

// Cut by hand because the QObject base would drop the connection only after the members, the
// writer among them, are gone.
TranskriptSteuerung::~TranskriptSteuerung() { disconnect(m_beendenBeobachter); }

double TranskriptSteuerung::jetzt() const { return m_dienste.uhr->wallTime(); }

QString TranskriptSteuerung::letzteDateiText() const {
    return m_letzteDatei ? QString::fromStdString(m_letzteDatei->string()) : QString();
}

// Part of the run's key, so order counts: the same programmes in another order give another text
// and thereby a new run. An empty list gives [].
std::string TranskriptSteuerung::programmText(const std::vector<std::string>& programme) {
    std::string text = "[";
    for (std::size_t i = 0; i < programme.size(); ++i) {
        if (i > 0) text += ", ";
        text += "\"" + programme[i] + "\"";
    }
    return text + "]";
}

// Signals only a real change, so aktualisiere can publish the same state on each pass without
// waking the interface.
void TranskriptSteuerung::setzeLage(Lage lage) {
    if (m_lage == lage) return;
    m_lage = std::move(lage);
    Q_EMIT lageChanged();
}

void TranskriptSteuerung::setzeSaetze(int saetze) {
    if (m_saetze == saetze) return;
    m_saetze = saetze;
    Q_EMIT saetzeChanged();
}

void TranskriptSteuerung::zaehle() { setzeSaetze(static_cast<int>(m_verteiler->anzahl())); }

// schliesse waits for the writer's queue, so the waiting lines and the footer are dealt with
// before the application goes on quitting. With no open file it does nothing.
void TranskriptSteuerung::beende() { m_verteiler->schliesse(jetzt()); }

bool TranskriptSteuerung::quittiereFehler() {
    if (m_lage.art == Lage::Art::fehler) setzeLage(Lage{});
    return false;
}

// A state of fehler does not block a new start; it is replaced by laeuft or by the new error. The
// file is created before any recognition is set up, so a folder that refuses it costs no run.
void TranskriptSteuerung::starte(const TranskriptEinstellungen& einstellungen, double bestaetigt,
                                 const fs::path& ordner, ZudadavizerSteuerung& zudadavizer,
                                 const std::vector<std::string>& programme,
                                 MicrophonePipeline& mikrofon) {
    if (m_lage.art == Lage::Art::laeuft) return;
    const double jetztZeit = jetzt();
    std::string ich = einstellungen.eigen;
    std::string andere = einstellungen.fremd;
    // The running pair is ordered foreign, own. It overrides the settings so that the header names
    // the languages really in use.
    if (auto paar = zudadavizer.laufendesPaar()) {
        andere = paar->first;
        ich = paar->second;
    }
    const std::string kopf = m_verteiler->kopf(jetztZeit, ich, andere, bestaetigt);
    auto datei = m_verteiler->oeffne(ordner, jetztZeit, kopf, ich, andere);
    if (!datei) {
        const std::string grund = datei.error().beschreibung();
        log.error("Transkript: Datei nicht angelegt: %{public}s", grund);
        setzeLage(Lage{.art = Lage::Art::fehler,
                       .text = uebersetzt("Die Datei lässt sich nicht anlegen: ", "Transkript; Grund") +
                               grund});
        return;
    }
    log.notice("Transkript gestartet nach Bestätigung um %{public}s, Datei %{public}s",
               TranskriptVerteiler::uhrzeit(bestaetigt), datei->filename().string());
    // Has to precede aktualisiere, which returns at once in any other state. mitZudadavizer starts
    // as false so that the first pass notices and logs an interpreter already running.
    setzeLage(Lage{.art = Lage::Art::laeuft, .seit = jetztZeit, .mitZudadavizer = false});
    setzeSaetze(0);
    // The writer counts on its own queue and sends no signal, hence the poll once a second.
    if (m_dienste.zaehler) {
        delete m_zaehler;
        m_zaehler = new QTimer(this);
        m_zaehler->setInterval(1000);
        connect(m_zaehler, &QTimer::timeout, this, [this] {
            Q_ASSERT(QThread::currentThread() == thread());
            zaehle();
        });
        m_zaehler->start();
    }
    // May itself end in fehler. The file just opened is then closed again and, holding no
    // sentence, removed.
    aktualisiere(einstellungen, zudadavizer, programme, mikrofon);
}

// Clears the key along with the run, so the next pass of aktualisiere cannot match a run that is
// gone. freigeben is true from stoppe and false from aktualisiere.
void TranskriptSteuerung::stoppeLauf(SprechAnschlussZiel& mikrofon, bool freigeben) {
    if (m_lauf) m_lauf->stoppe(mikrofon, freigeben);
    m_lauf.reset();
    m_laufSchluessel.reset();
}

void TranskriptSteuerung::aktualisiere(const TranskriptEinstellungen& einstellungen,
                                       ZudadavizerSteuerung& zudadavizer,
                                       const std::vector<std::string>& programme,
                                       MicrophonePipeline& mikrofon) {
    if (m_lage.art != Lage::Art::laeuft) return;
    const Richtungen richtungen = m_dienste.richtungen(zudadavizer);
    const bool mitI = richtungen.laeuft;
    // A direction is missing when no interpreter runs or when its run lacks it. With laeuft and
    // hoeren set but not sprechen, andereFehlt is false and ichFehlt true, so the own run takes
    // only the user's side.
    const bool andereFehlt = !mitI || !richtungen.hoeren;
    const bool ichFehlt = !mitI || !richtungen.sprechen;
    std::string ich = einstellungen.eigen;
    std::string andere = einstellungen.fremd;
    if (auto paar = zudadavizer.laufendesPaar()) {
        andere = paar->first;
        ich = paar->second;
    }
    if (mitI && !m_lage.mitZudadavizer) {
        log.notice("Transkript: schreibt beim Zudadavizer mit (mit Übersetzung)");
    }

    // A: the interpreter writes both directions itself.
    if (!andereFehlt && !ichFehlt) {
        stoppeLauf(mikrofon, false);
        schliesseAb(mikrofon, richtungen.sprechen, ich, andere, mitI);
        return;
    }

    // B: what the run would be built from.
    Sprachpakete& pakete = zudadavizer.pakete();
    // Whatever requires a new run when it changes. Without an interpreter, de and en with
    // programme a and stand 7 give de|en|["a"]|7|true|true|false. The installed packages are left
    // out, since a run can take those up without a restart.
    const std::string schluessel =
        ich + "|" + andere + "|" + programmText(programme) + "|" +
        (pakete.verzeichnis ? pakete.verzeichnis->stand : std::string("-")) + "|" +
        wahr(andereFehlt) + "|" + wahr(ichFehlt) + "|" + wahr(mitI);
    std::vector<std::string> paketListe;
    for (const auto& [id, paket] : pakete.installiert)
        paketListe.push_back(id + "@" + std::to_string(paket.version));
    // Sorted so that the text depends on the packages alone and not on the order the container
    // yields them, for example de@2,en@1.
    std::sort(paketListe.begin(), paketListe.end());
    std::string paketText;
    for (const std::string& eintrag : paketListe)
        paketText += (paketText.empty() ? "" : ",") + eintrag;

    // C: the inputs are the same, the run stays.
    if (m_lauf && m_laufSchluessel == schluessel) {
        // The new text is stored before the run is asked, so one change of packages leads to one
        // rueckeAuf, even when that reports nothing.
        if (m_laufPakete != paketText) {
            m_laufPakete = paketText;
            const std::vector<std::string> berichte = m_lauf->rueckeAuf();
            if (!berichte.empty()) {
                std::string text;
                for (const std::string& bericht : berichte)
                    text += (text.empty() ? "" : ", ") + bericht;
                log.notice("Transkript: Erkennung rückt auf: %{public}s", text);
            }
        }
        m_lauf->verbindeAnschluss(mikrofon);
        schliesseAb(mikrofon, richtungen.sprechen || m_lauf->ich() != nullptr, ich, andere, mitI);
        return;
    }

    // D: a new run.
    stoppeLauf(mikrofon, false);
    const auto reservierung =
        m_dienste.reservierung ? m_dienste.reservierung : SprachReservierung::shared();
    // The order matters: stoppe closes the file only while the state is laeuft and leaves the
    // state aus, so fehler has to be set after it.
    const auto ohneErkennung = [&](const std::string& text) {
        stoppe(mikrofon);
        setzeLage(Lage{.art = Lage::Art::fehler, .text = text});
    };
    std::optional<ZudadavizerKonfig> konfig;
    std::string konfigFehler;
    if (!pakete.verzeichnis) {
        konfigFehler = ZudadavizerProdukt::gedruckt(ZudadavizerProdukt::Fehler::verzeichnis);
    } else {
        ZudadavizerEinstellungen e;
        e.wahl = UebersetzenWahl{};
        e.wahl.fremd = andere;
        e.wahl.eigen = ich;
        e.wahl.ichSpreche = ich;
        e.programme = programme;
        // Copied out so the lambda carries the folder itself instead of a reference to the
        // packages.
        const fs::path ablage = pakete.ablage.ordner;
        auto gebaut = ZudadavizerProdukt::baueKonfig(
            *pakete.verzeichnis, e,
            [ablage](const std::string& id) { return ZudadavizerProdukt::paketOrdnerIn(ablage, id); },
            m_dienste.helfer.value_or(HelferOrte::helferOrdner()),
            m_dienste.kennzeichenPfad.value_or(ZudadavizerProdukt::kennzeichenPfad()));
        if (gebaut) {
            konfig = std::move(*gebaut);
        } else {
            konfigFehler = ZudadavizerProdukt::gedruckt(gebaut.error());
        }
    }
    if (!konfig) {
        log.error("Transkript: Einstellungen aus dem Verzeichnis nicht lesbar: %{public}s",
                  konfigFehler);
        // With an interpreter running the transcript goes on with what that supplies. m_lauf stays
        // null, so the next pass tries to build a run again.
        if (mitI) {
            schliesseAb(mikrofon, richtungen.sprechen, ich, andere, mitI);
            return;
        }
        reservierung->abgleichen({});
        ohneErkennung(uebersetzt("Die Spracherkennung lässt sich nicht einrichten. Einzelheiten stehen im "
                         "Protokoll.",
                         "Transkript startet nicht; Verzeichnis der Sprachpakete fehlt oder ist "
                         "kaputt"));
        return;
    }

    // Held locally until it has started; a run that fails is never visible through lauf() and
    // leaves no key behind.
    std::unique_ptr<TranskriptLauf> lauf = m_dienste.lauf(*konfig);
    auto gestartet = lauf->starte(*m_verteiler, mikrofon, andereFehlt, ichFehlt, !mitI);
    if (!gestartet) {
        log.error("Transkript startet nicht: %{public}s", gestartet.error().errorDescription());
        if (mitI) {
            schliesseAb(mikrofon, richtungen.sprechen, ich, andere, mitI);
            return;
        }
        ohneErkennung(uebersetzt("Für die Erkennung fehlen Sprachdaten. Lade sie unter Einstellungen › "
                         "Transkript.",
                         "Transkript startet nicht"));
        return;
    }
    m_lauf = std::move(lauf);
    m_laufSchluessel = schluessel;
    m_laufPakete = paketText;
    if (mitI) {
        log.notice("Transkript: dem Zudadavizer fehlt %{public}s, eigener Lauf übernimmt",
                   andereFehlt ? "die Hörrichtung" : "die Sprechrichtung");
    }
    schliesseAb(mikrofon, richtungen.sprechen || m_lauf->ich() != nullptr, ich, andere, mitI);
}

// Common end of each branch that keeps the transcript alive. Both writer calls are posted to the
// same queue and so run in this order; setzeSprachen writes a line only when the pair differs from
// the last one. seit is carried over, so the start time survives changes of run.
void TranskriptSteuerung::schliesseAb(MicrophonePipeline& mikrofon, bool ichErkannt,
                                      const std::string& ich, const std::string& andere,
                                      bool mitZudadavizer) {
    mikrofon.setTranscribing(ichErkannt);
    m_verteiler->aufraeumen();
    m_verteiler->setzeSprachen(ich, andere);
    setzeLage(Lage{.art = Lage::Art::laeuft, .seit = m_lage.seit, .mitZudadavizer = mitZudadavizer});
}

// Timer, run and microphone flag are cleared in any state, the file only when a transcript was
// running. The run has to stop before the file closes, because the writer drops sentences that
// arrive without an open file.
void TranskriptSteuerung::stoppe(MicrophonePipeline& mikrofon) {
    delete m_zaehler;
    m_zaehler = nullptr;
    stoppeLauf(mikrofon, true);
    m_laufPakete.reset();
    mikrofon.setTranscribing(false);
    if (m_lage.art != Lage::Art::laeuft) return;
    // A path comes back only when sentences were written, so an empty transcript leaves the
    // previous letzteDatei standing.
    if (auto datei = m_verteiler->schliesse(jetzt())) {
        m_letzteDatei = std::move(*datei);
        Q_EMIT letzteDateiChanged();
    }
    setzeSaetze(0);
    setzeLage(Lage{});
}

}  // namespace tessora
