/*
 * Controls sharing for the UI: passes start and reset to the host side and runs one listening
 * session at a time, with its receiver, its playback and a timer that checks the sound. Status
 * reports from both sides go through a shared Zustellung to the main queue, where they replace the
 * stored state and emit a signal if it changed. The constructor fills empty services with real
 * implementations, so injected ones take precedence. Ending a session from here stops the receiver
 * before the playback, since the receiver writes into the playback's ziel.
 */
#include "NorvKamera/sharing/TeilenSteuerung.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include "NorvKamera/sharing/TeilenVerbindung.h"
#include "NorvKamera/sharing/TeilenWiedergabe.h"
#include "NorvKamera/speech/SystemtonFolger.h"
#include "NorvKamera/transcript/TranskriptVerteiler.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "base/MainQueue.h"
#include "base/Paths.h"
#include "base/UserDefaults.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "teilen"};

// Below this linear peak the tap counts as silent.
constexpr float stilleSchwelle = 0.0001f;
// Without original sound for this long while text arrives: the tap delivers only silence.
constexpr double ohneOriginalNach = 10;
// Text older than this no longer says that someone speaks.
constexpr double uebersetzungVorbei = 15;

using Art = TeilenEmpfaenger::Stand::Phase::Art;

// The phases of a session that is still under way. mithoerenBeenden relies on this to leave a
// finished session's reason alone.
bool laeuftGerade(Art art) {
    return art == Art::verbindet || art == Art::wartet || art == Art::hoert ||
           art == Art::neuVerbinden;
}

// The real playback. The TeilenWiedergabe is shared because ziel() hands the same object to the
// receiver, which may hold it longer than this wrapper exists.
class EchteWiedergabe final : public TeilenSteuerung::Wiedergabe {
public:
    base::Expected<void, ZudadavizerFehler> start(
        const std::vector<std::string>& programme) override {
        return m_wiedergabe->start(programme);
    }
    void stop() override { m_wiedergabe->stop(); }
    void setzePegel(double originalDB, double stimmeDB) override {
        m_wiedergabe->setzePegel(originalDB, stimmeDB);
    }
    std::shared_ptr<TeilenTonZiel> ziel() override { return m_wiedergabe; }

    TeilenSteuerung::TonMessung messen() override {
        TeilenSteuerung::TonMessung m;
        if (SystemtonAbgriff* quelle = m_wiedergabe->quelle()) {
            m.tapLaeuft = quelle->laeuft();
            m.spitze = quelle->zaehlerAbholen().spitze;
        }
        if (VoiceOverMischer* mischer = m_wiedergabe->mischer()) {
            // exchange reads and zeroes in one step, so each measurement covers the frames since
            // the previous one and none is lost between reading and resetting. A second caller of
            // messen would take counts away from pruefen.
            m.abgesenkt = mischer->duckedFrames.exchange(0);
            m.begrenzt = mischer->clippedFrames.exchange(0);
            m.alle = mischer->totalFrames.exchange(0);
        }
        if (SystemtonFolger* folger = m_wiedergabe->folger()) m.folger = folger->zustand();
        return m;
    }

private:
    std::shared_ptr<TeilenWiedergabe> m_wiedergabe = std::make_shared<TeilenWiedergabe>();
};

class EchterEmpfaenger final : public TeilenSteuerung::Empfaenger {
public:
    EchterEmpfaenger(std::function<std::string()> basis, std::shared_ptr<TeilenTonZiel> ziel)
        : m_empfaenger(TeilenEmpfaenger::erzeuge(dienste(std::move(basis), std::move(ziel)))) {}

    void beobachten(std::function<void(const TeilenEmpfaenger::Stand&)> onStand) override {
        m_empfaenger->onStand = std::move(onStand);
    }
    void start(const TeilenCode& code) override { m_empfaenger->start(code); }
    void stop() override { m_empfaenger->stop(); }

private:
    static TeilenEmpfaenger::Dienste dienste(std::function<std::string()> basis,
                                             std::shared_ptr<TeilenTonZiel> ziel) {
        TeilenEmpfaenger::Dienste d;
        d.basis = std::move(basis);
        d.ziel = std::move(ziel);
        return d;
    }

    std::shared_ptr<TeilenEmpfaenger> m_empfaenger;
};

const char* phasenName(TeilenAnbieter::Phase::Art art) {
    using A = TeilenAnbieter::Phase::Art;
    switch (art) {
    case A::fehler: return "fehler";
    case A::aus: return "aus";
    case A::startet: return "startet";
    case A::teilt: return "teilt";
    case A::neuVerbinden: return "neuVerbinden";
    }
    return "aus";
}

QString text(std::string_view name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

// The gate between the reporting threads and the main queue. The observer lambdas share it, so it
// can outlive the controller; once closed it drops every task. The lock makes schliessen wait for
// a post in progress, so after it returns no post touches the queue, which the controller may own
// and destroy.
struct TeilenSteuerung::Zustellung {
    std::mutex sperre;
    base::MainQueue* main = nullptr;

    void post(std::function<void()> aufgabe) {
        const std::lock_guard lock(sperre);
        if (main) main->async(std::move(aufgabe));
    }
    void schliessen() {
        const std::lock_guard lock(sperre);
        main = nullptr;
    }
};

QString TeilenAnbieterStand::phase() const {
    return QString::fromLatin1(phasenName(wert.phase.art));
}

QString TeilenAnbieterStand::code() const {
    return wert.code ? QString::fromStdString(wert.code->raum + " " + wert.code->geheim)
                     : QString();
}

QString TeilenMithoerStand::phase() const { return text(tessora::name(wert.phase.art)); }

QString TeilenMithoerStand::grund() const {
    if (wert.phase.art != Art::beendet) return {};
    return text(tessora::name(wert.phase.grund));
}

QVariantList TeilenMithoerStand::zeilen() const {
    QVariantList liste;
    for (const TeilenEmpfaenger::Zeile& z : wert.zeilen) {
        liste.push_back(QVariantMap{{QStringLiteral("satz"), static_cast<qlonglong>(z.satz)},
                                    {QStringLiteral("text"), QString::fromStdString(z.text)},
                                    {QStringLiteral("endgueltig"), z.endgueltig}});
    }
    return liste;
}

bool TeilenMithoerStand::laeuft() const { return laeuftGerade(wert.phase.art); }

// The queue and its gate are set up before the observer at the end is registered, since a report
// may come at once. A queue or clock created here belongs to the controller; m_dienste holds only
// a plain pointer to it. Without a host, host services that were not injected stay empty and calls
// to them do nothing.
TeilenSteuerung::TeilenSteuerung(std::shared_ptr<TeilenAnbieter> anbieter,
                                 base::UserDefaults& defaults, Dienste dienste, QObject* parent)
    : QObject(parent),
      m_anbieter(std::move(anbieter)),
      m_defaults(defaults),
      m_dienste(std::move(dienste)) {
    if (!m_dienste.main) {
        m_eigeneMain = std::make_unique<base::MainQueue>();
        m_dienste.main = m_eigeneMain.get();
    }
    m_zustellung = std::make_shared<Zustellung>();
    m_zustellung->main = m_dienste.main;
    if (!m_dienste.uhr) {
        m_eigeneUhr = std::make_unique<base::SystemClock>();
        m_dienste.uhr = m_eigeneUhr.get();
    }
    if (!m_dienste.basis) {
        // Evaluated at each call, not once here, so defaults must outlive everyone who holds this
        // function.
        m_dienste.basis = [&defaults = m_defaults] { return standardBasis(defaults); };
    }
    if (!m_dienste.wiedergabe) {
        m_dienste.wiedergabe = [] { return std::make_unique<EchteWiedergabe>(); };
    }
    if (!m_dienste.empfaenger) {
        m_dienste.empfaenger = [](std::function<std::string()> basis,
                                  std::shared_ptr<TeilenTonZiel> ziel) {
            return std::make_unique<EchterEmpfaenger>(std::move(basis), std::move(ziel));
        };
    }
    if (m_anbieter) {
        // Weak, so that these functions and their copies do not keep the host alive; once it is
        // gone they do nothing.
        const std::weak_ptr<TeilenAnbieter> host = m_anbieter;
        if (!m_dienste.anbieterBeobachten) {
            m_dienste.anbieterBeobachten = [host](auto onStand) {
                if (auto a = host.lock()) a->setzeOnStand(std::move(onStand));
            };
        }
        if (!m_dienste.anbieterStarten) {
            m_dienste.anbieterStarten = [host](const TeilenAnmeldung& anmeldung,
                                               const std::string& name) {
                if (auto a = host.lock()) a->starte(anmeldung, name);
            };
        }
        if (!m_dienste.anbieterZuruecksetzen) {
            m_dienste.anbieterZuruecksetzen = [host] {
                if (auto a = host.lock()) a->setzeZurueck();
            };
        }
    }

    // The flag is stored inverted, so a missing key means text on: valueOr(false) makes m_textAn
    // true, and false is written back.
    m_textAn = !defaults.flag("TeilenTextAus").valueOr(false);
    // Written back at once, as every later change is.
    m_defaults.setFlag("TeilenTextAus", !m_textAn);

    if (m_dienste.anbieterBeobachten) {
        m_dienste.anbieterBeobachten(
            [zustellung = m_zustellung,
             self = QPointer<TeilenSteuerung>(this)](const TeilenAnbieter::Stand& stand) {
                // The host's queue: hop, and let the controller's absence drop the report.
                zustellung->post([self, stand] {
                    if (self) self->setzeAnbieterStand(stand);
                });
            });
    }
}

TeilenSteuerung::TeilenSteuerung(std::shared_ptr<TeilenAnbieter> anbieter,
                                 base::UserDefaults& defaults, QObject* parent)
    : TeilenSteuerung(std::move(anbieter), defaults, Dienste{}, parent) {}

TeilenSteuerung::~TeilenSteuerung() {
    // Closed first, so that whatever the stops below report is dropped instead of queued for a
    // dying object.
    m_zustellung->schliessen();
    // The listener and the playback must not outlive the controller that stops them.
    if (m_empfaenger) m_empfaenger->stop();
    if (m_wiedergabe) m_wiedergabe->stop();
}

double TeilenSteuerung::jetzt() const { return m_dienste.uhr->wallTime(); }

void TeilenSteuerung::setTextAn(bool an) {
    if (an != m_textAn) {
        m_textAn = an;
        Q_EMIT textAnChanged();
    }
    // A failed write keeps the value for this run; the defaults log why.
    m_defaults.setFlag("TeilenTextAus", !an);
}

void TeilenSteuerung::setOriginalDB(double db) {
    if (db != m_originalDB) {
        m_originalDB = db;
        Q_EMIT originalDBChanged();
    }
    // The playback takes both levels together. Without a playback the value is just kept, and
    // mithoerenStarten passes it on.
    if (m_wiedergabe) m_wiedergabe->setzePegel(m_originalDB, m_stimmeDB);
}

void TeilenSteuerung::setStimmeDB(double db) {
    if (db != m_stimmeDB) {
        m_stimmeDB = db;
        Q_EMIT stimmeDBChanged();
    }
    if (m_wiedergabe) m_wiedergabe->setzePegel(m_originalDB, m_stimmeDB);
}

void TeilenSteuerung::anbieterStarten(const TeilenAnmeldung& anmeldung, const std::string& name) {
    if (m_dienste.anbieterStarten) m_dienste.anbieterStarten(anmeldung, name);
}

void TeilenSteuerung::anbieterZuruecksetzen() {
    if (m_dienste.anbieterZuruecksetzen) m_dienste.anbieterZuruecksetzen();
}

void TeilenSteuerung::setzeAnbieterStand(const TeilenAnbieter::Stand& stand) {
    if (stand == m_anbieterStand) return;
    m_anbieterStand = stand;
    Q_EMIT anbieterStandChanged();
}

void TeilenSteuerung::setzeMithoeren(TeilenEmpfaenger::Stand stand) {
    if (stand == m_mithoeren) return;
    m_mithoeren = std::move(stand);
    Q_EMIT mithoerenChanged();
}

// Replaces any running session. The playback comes first because the receiver needs its ziel;
// observer and initial state are in place before start, so the first report finds both ready. The
// check timer starts last, with its memory cleared.
void TeilenSteuerung::mithoerenStarten(const TeilenCode& code, double bestaetigt,
                                       const std::vector<std::string>& programme) {
    mithoerenBeenden();

    std::unique_ptr<Wiedergabe> wiedergabe = m_dienste.wiedergabe();
    if (auto gestartet = wiedergabe->start(programme); !gestartet) {
        // The text still arrives; the listener writes into the idle playback's ring.
        log.error("Mithören: Kopfhörer starten nicht: %{public}s",
                  gestartet.error().errorDescription());
    }
    m_wiedergabe = std::move(wiedergabe);
    m_wiedergabe->setzePegel(m_originalDB, m_stimmeDB);

    // Marks the reports of this session. If session 4 is replaced, m_lauf becomes 5 and a queued
    // report with 4 is dropped. Ending alone does not raise the number; there the empty
    // m_empfaenger stops late reports.
    const std::uint64_t lauf = ++m_lauf;
    m_empfaenger = m_dienste.empfaenger(m_dienste.basis, m_wiedergabe->ziel());
    m_empfaenger->beobachten(
        [zustellung = m_zustellung, lauf,
         self = QPointer<TeilenSteuerung>(this)](const TeilenEmpfaenger::Stand& stand) {
            zustellung->post([self, lauf, stand] {
                // A listener that was replaced or released may still report its end.
                if (self && self->m_lauf == lauf && self->m_empfaenger) self->uebernehmen(stand);
            });
        });

    setzeMithoeren({.phase = TeilenEmpfaenger::Stand::Phase::von(Art::verbindet)});
    log.notice("Mithören nach Bestätigung um %{public}s", TranskriptVerteiler::uhrzeit(bestaetigt));
    m_empfaenger->start(code);
    if (fensterZeigen) fensterZeigen();

    // These moments belong to one session: a sound or text from the previous one would falsify the
    // first checks.
    m_tapSeit.reset();
    m_letzterOriginalTon.reset();
    m_letzteUebersetzung.reset();
    m_tonZahlen = {};
    m_pruefung = std::make_unique<QTimer>();
    // pruefTakt is in seconds, the timer wants whole milliseconds: 0.5 becomes 500.
    m_pruefung->setInterval(static_cast<int>(m_dienste.pruefTakt * 1000));
    connect(m_pruefung.get(), &QTimer::timeout, this, &TeilenSteuerung::pruefen);
    m_pruefung->start();
}

void TeilenSteuerung::uebernehmen(const TeilenEmpfaenger::Stand& stand) {
    // Must come before setzeMithoeren, which overwrites the lines compared here. A change to an
    // empty list does not count as speech.
    if (stand.zeilen != m_mithoeren.zeilen && !stand.zeilen.empty()) m_letzteUebersetzung = jetzt();
    setzeMithoeren(stand);
    if (stand.phase.art == Art::beendet) pruefungUndWiedergabeStoppen();
}

void TeilenSteuerung::pruefungUndWiedergabeStoppen() {
    m_pruefung.reset();
    if (m_wiedergabe) {
        m_wiedergabe->stop();
        m_wiedergabe.reset();
    }
}

void TeilenSteuerung::mithoerenBeenden() {
    if (m_empfaenger) {
        m_empfaenger->stop();
        m_empfaenger.reset();
    }
    pruefungUndWiedergabeStoppen();
    // A session that already ended keeps its own reason; only one still under way gets selbst. Its
    // lines are copied along, so the text stays readable.
    if (laeuftGerade(m_mithoeren.phase.art)) {
        TeilenEmpfaenger::Stand stand = m_mithoeren;
        stand.phase =
            TeilenEmpfaenger::Stand::Phase::beendet(TeilenEmpfaenger::Stand::Grund::selbst);
        setzeMithoeren(std::move(stand));
    }
}

void TeilenSteuerung::mithoerenZuruecksetzen() {
    mithoerenBeenden();
    // The default state also drops the lines and the reason that mithoerenBeenden leaves in place.
    setzeMithoeren({});
}

bool TeilenSteuerung::prueftTon() const { return m_pruefung && m_pruefung->isActive(); }

// One tick of the check: it measures, notes when the tap was first seen running and when sound was
// last heard, and derives from both whether the original sound is missing.
void TeilenSteuerung::pruefen() {
    if (!m_wiedergabe) return;
    const double nun = jetzt();
    const TonMessung m = m_wiedergabe->messen();

    if (!m.tapLaeuft) {
        m_tapSeit.reset();
    } else if (!m_tapSeit) {
        m_tapSeit = nun;
    }
    if (m.spitze > stilleSchwelle) m_letzterOriginalTon = nun;

    if (auto zeile = m_tonZahlen.zeile(m.abgesenkt, m.begrenzt, m.alle, m.spitze)) {
        log.notice("teilen mithoeren ton: %{public}s tap=%{bool}d systemton=%{public}s", *zeile,
                   m.tapLaeuft, m.folger ? m.folger->name() : "nil");
    }

    bool ohne = false;
    using Z = SystemtonZustand::Art;
    // The order decides. A refusal counts as missing sound even while the tap runs; waiting for
    // permission does not, even if the tap is not running. Only with neither does a stopped tap
    // count as missing.
    if (m.folger && m.folger->art == Z::abgelehnt) {
        ohne = true;
    } else if (m.folger && m.folger->art == Z::wartetAufFreigabe) {
        ohne = false;
    } else if (!m.tapLaeuft) {
        ohne = true;
    } else if (!m_letzteUebersetzung || nun - *m_letzteUebersetzung >= uebersetzungVorbei) {
        // Nobody speaks: silence is no fault of the tap.
        ohne = false;
    } else {
        // m_tapSeit holds a value here, since the tap runs and it was set above. The later moment
        // counts: with the tap running since 100 and the last sound at 104, the flag rises at 114
        // if text still arrives. If the tap restarted at 120, counting starts there and the flag
        // rises at 130.
        const double seit =
            m_letzterOriginalTon ? std::max(*m_tapSeit, *m_letzterOriginalTon) : *m_tapSeit;
        ohne = nun - seit >= ohneOriginalNach;
    }

    if (ohne == m_ohneOriginal) return;
    m_ohneOriginal = ohne;
    Q_EMIT ohneOriginalChanged();
    // Logged once per change to missing, as an unchanged answer has returned above. A tap that is
    // not running has delivered no silence, so the line is left out then.
    if (ohne && m.tapLaeuft) {
        log.notice(
            "Mithören: Tap liefert nur Stille, obwohl übersetzt wird (Freigabe "
            "Systemaudioaufnahme?)");
    }
}

// The first word before the first comma: "Vorname Nachname,Zimmer 3" gives "Vorname". Without a
// comma substr takes the whole text; an empty or all-blank field gives an empty string.
std::string TeilenSteuerung::standardName(std::string_view gecos) {
    std::string_view rest = gecos.substr(0, gecos.find(','));
    // Blank-separated pieces, empty ones dropped: the first that remains.
    const std::size_t anfang = rest.find_first_not_of(' ');
    if (anfang == std::string_view::npos) return {};
    rest = rest.substr(anfang);
    return std::string(rest.substr(0, rest.find(' ')));
}

std::string TeilenSteuerung::standardName() {
    const auto eintrag = base::Paths::userEntry();
    return eintrag ? standardName(eintrag->gecos) : std::string();
}

}  // namespace tessora
