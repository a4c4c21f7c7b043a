// The system-audio follower: checks on the shared queue, reports on the main thread, the
// listeners through AudioPropertyObserver on the queue, the activation through Qt.
// Thread: see SystemtonFolger.h; pruefe, meldeAn and the Abmelden list on the queue, the
// reports, zustand, versuch, beendet and the activation token on the main thread.

#include "NorvKamera/speech/SystemtonFolger.h"

#include <algorithm>
#include <utility>

#include <QCoreApplication>
#include <QGuiApplication>

#include "NorvKamera/speech/AudioDevices.h"
#include "NorvKamera/speech/AudioPropertyObserver.h"
#include "NorvKamera/speech/SystemtonAbgriff.h"
#include "NorvKamera/speech/SystemtonAnzeige.h"
#include "base/HostClock.h"
#include "base/MainQueue.h"
#include "base/SerialQueue.h"
#include "base/Uuid.h"
#include "platform/pipewire/PipeWireGraph.h"

namespace tessora {

// Keeps a system-audio tap in step with the programs that match it and reports each outcome as one
// state. Triggers (the owner's starte, a change of the process list or default output, the
// application becoming active after a refusal) go through the main thread to pruefe on the queue,
// which compares process ids, looks at the permission and rebuilds the tap. Results travel back
// through melde to berichte, which updates the board, the owner's callback and the log. Letzte
// belongs to the queue, m_beendet, m_zustand and m_versuch to the main thread, so each crossing is
// a post that holds the follower weakly.
struct SystemtonFolger::Letzte {
    // The sorted matching ids at the last check; none makes the next check act.
    std::optional<std::vector<std::int32_t>> pids;
    // A permission request waits for its answer.
    bool frageOffen = false;
};

struct SystemtonFolger::Abmelden {
    // One removal per listener registered; a failed registration's removal does nothing.
    std::vector<std::function<void()>> alle;
};

namespace {

// The main queue of followers made without one. Made on first use on the main thread and never
// destroyed: reports of followers that outlive main's objects still post to it.
base::MainQueue& hauptWarteschlange() {
    static auto* queue = new base::MainQueue();
    return *queue;
}

// Calls the handler each time the application becomes active; none without a QGuiApplication.
std::function<void()> qtAktivierung(std::function<void()> handler) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr) return {};
    // With app as context object the connection also ends when the application object goes; the
    // returned function may still be called then, as disconnecting a dead connection does nothing.
    const auto verbindung = QObject::connect(
        app, &QGuiApplication::applicationStateChanged, app,
        [handler = std::move(handler)](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) handler();
        });
    return [verbindung] { QObject::disconnect(verbindung); };
}

// One registered listener: the observer, and the graph it watches, which must outlive it.
struct Anmeldung {
    // Members are destroyed in reverse order, so the observer goes before this reference to its
    // graph. Swapping the two fields would break that.
    std::shared_ptr<platform::PipeWireGraph> graph;
    std::unique_ptr<AudioPropertyObserver> beobachter;
};

// Joins with ", ": {"a", "b"} gives "a, b", an empty list gives "". The separator depends on the
// text so far, so a leading empty part leaves no comma: {"", "b"} gives "b".
std::string verbunden(const std::vector<std::string>& teile) {
    std::string text;
    for (const auto& teil : teile) {
        if (!text.empty()) text += ", ";
        text += teil;
    }
    return text;
}

// "org.example.meeting (4711), org.example.other (4712)".
std::string prozessText(const std::vector<SystemtonAbgriff::Prozess>& prozesse) {
    std::vector<std::string> teile;
    teile.reserve(prozesse.size());
    for (const auto& prozess : prozesse)
        teile.push_back(prozess.kennung + " (" + std::to_string(prozess.pid) + ")");
    return verbunden(teile);
}

}  // namespace

// Without a graph anmelden stays empty: meldeAn then registers nothing, and checks come only from
// starte calls. The clock, main queue and delay are not set here; the constructor fills in
// whichever are empty.
SystemtonFolger::Dienste SystemtonFolger::liveDienste(
    std::shared_ptr<platform::PipeWireGraph> graph) {
    Dienste dienste;
    if (graph) {
        dienste.anmelden = [graph](std::uint32_t selector, base::Executor& warteschlange,
                                   std::function<void()> block) -> SystemtonHAL::Halter {
            // Made here, on the queue, which is also where its handler runs and where it stops.
            auto beobachter = std::make_unique<AudioPropertyObserver>(
                *graph, audioSystemObject, AudioPropertyAddress{.selector = selector},
                std::move(block), warteschlange);
            // An observer that did not become active is dropped here, and the empty Halter makes
            // its later removal a no-op.
            if (!beobachter->active()) return {};
            auto* anmeldung = new Anmeldung{graph, std::move(beobachter)};
            base::Executor* ort = &warteschlange;
            // The last release may happen on another thread, for instance when the owner drops the
            // follower, so the deleter moves the deletion onto the queue. It keeps only a raw
            // pointer to that queue, which therefore has to outlive every Halter.
            return {std::shared_ptr<void>(anmeldung, [ort](Anmeldung* weg) {
                if (ort->isCurrent()) {
                    delete weg;
                } else {
                    ort->post([weg] { delete weg; });
                }
            })};
        };
    }
    dienste.freigabe = systemtonFreigabe;
    dienste.anzeige = &SystemtonAnzeige::gemeinsam();
    dienste.warteschlange = gemeinsameWarteschlange();
    dienste.aktivierung = qtAktivierung;
    return dienste;
}

// One queue for all followers that bring none of their own, so their checks and teardowns run one
// after another; a slow tap start in one holds up the others.
std::shared_ptr<base::Executor> SystemtonFolger::gemeinsameWarteschlange() {
    static const std::shared_ptr<base::Executor> queue =
        std::make_shared<base::SerialQueue>("software.ombrelon.tessora.systemton");
    return queue;
}

SystemtonFolger::SystemtonFolger(std::shared_ptr<SystemtonAbgriff> quelle, base::Log log,
                                 std::string praefix, Dienste dienste, double wartezeit)
    : m_quelle(std::move(quelle)),
      m_log(log),
      m_praefix(std::move(praefix)),
      m_dienste(std::move(dienste)),
      m_wartezeit(wartezeit),
      m_id(base::Uuid::random().text()),
      m_letzte(std::make_shared<Letzte>()),
      m_abmelden(std::make_shared<Abmelden>()) {
    // With unbekannt, pruefe takes neither the refusal nor the request branch and simply tries to
    // build the tap.
    if (!m_dienste.freigabe) m_dienste.freigabe = [] { return SystemtonFreigabe::unbekannt; };
    if (!m_dienste.uhr) m_dienste.uhr = std::make_shared<base::SystemClock>();
    if (!m_dienste.warteschlange) m_dienste.warteschlange = gemeinsameWarteschlange();
    if (m_dienste.haupt == nullptr) m_dienste.haupt = &hauptWarteschlange();
    if (!m_dienste.spaeter) {
        m_dienste.spaeter = [](double sekunden, std::function<void()> task) {
            // Uses the built-in main queue even when the caller supplied haupt; a caller with its
            // own executor has to supply spaeter too if the delay should run there.
            hauptWarteschlange().after(sekunden, std::move(task));
        };
    }
    if (!m_dienste.aktivierung) m_dienste.aktivierung = qtAktivierung;
}

std::shared_ptr<SystemtonFolger> SystemtonFolger::erstelle(std::shared_ptr<SystemtonAbgriff> quelle,
                                                           base::Log log, std::string praefix,
                                                           Dienste dienste, double wartezeit) {
    // weak_from_this yields something usable only once a shared_ptr owns the object, so the
    // registrations happen here and not in the constructor. No check is started yet: that takes a
    // call to starte.
    std::shared_ptr<SystemtonFolger> folger(new SystemtonFolger(
        std::move(quelle), log, std::move(praefix), std::move(dienste), wartezeit));
    if (folger->m_dienste.anzeige != nullptr)
        folger->m_dienste.anzeige->setze(SystemtonZustand::startet(), folger->m_id);
    const std::weak_ptr<SystemtonFolger> schwach = folger;
    // Posted before the owner can call starte, so on a serial queue the listeners are in place
    // before the first check, and a change between the two is not missed.
    folger->m_dienste.warteschlange->post([schwach] {
        if (const auto self = schwach.lock()) self->meldeAn();
    });
    folger->m_aktivBeobachter = folger->m_dienste.aktivierung([schwach] {
        const auto self = schwach.lock();
        // Only a refusal is retried on activation, since the user may have granted the permission
        // in the settings meanwhile. Forced, because the matching programs may be the same as
        // before.
        if (self && self->m_zustand.art == SystemtonZustand::Art::abgelehnt)
            self->starte(true, false);
    });
    return folger;
}

SystemtonFolger::~SystemtonFolger() {
    // An owner that drops its follower without stopping it leaves no activation watch behind;
    // the listeners end with their Halters, on the queue.
    if (m_aktivBeobachter) m_aktivBeobachter();
}

// Only queues a check; the result arrives later through berichte. erzwingen rebuilds even when the
// process ids are unchanged, ohneAnfrage keeps the check from asking for the permission.
void SystemtonFolger::starte(bool erzwingen, bool ohneAnfrage) {
    if (m_beendet) return;
    const std::weak_ptr<SystemtonFolger> schwach = weak_from_this();
    m_dienste.warteschlange->post([schwach, erzwingen, ohneAnfrage] {
        if (const auto self = schwach.lock()) self->pruefe(erzwingen, ohneAnfrage);
    });
}

void SystemtonFolger::stoppe() {
    if (m_beendet) return;
    // Set first: from here starte queues nothing more and berichte drops reports still under way,
    // so none can put the board entry back after its removal below.
    m_beendet = true;
    if (auto weg = std::exchange(m_aktivBeobachter, nullptr)) weg();
    if (m_dienste.anzeige != nullptr) m_dienste.anzeige->setze(std::nullopt, m_id);
    // Holds what it needs itself: the owner may release the follower right after this.
    m_dienste.warteschlange->post([abmelden = m_abmelden, quelle = m_quelle] {
        for (auto& weg : abmelden->alle) weg();
        abmelden->alle.clear();
        quelle->stoppe();
    });
}

void SystemtonFolger::meldeAn() {
    if (!m_dienste.anmelden) return;
    const std::weak_ptr<SystemtonFolger> schwach = weak_from_this();
    base::Executor* haupt = m_dienste.haupt;
    // A process change acts only if the matching ids differ. A new default output leaves the ids
    // alone, so it has to force the rebuild.
    const std::pair<std::uint32_t, bool> auswahl[] = {{audioSelector::processes, false},
                                                      {audioSelector::defaultOutput, true}};
    for (const auto& [selector, erzwingen] : auswahl) {
        auto halter = m_dienste.anmelden(
            selector, *m_dienste.warteschlange, [schwach, haupt, erzwingen = erzwingen] {
                // The detour over the main thread is needed because starte reads m_beendet, which
                // belongs there.
                haupt->post([schwach, erzwingen] {
                    if (const auto self = schwach.lock()) self->starte(erzwingen, false);
                });
            });
        m_abmelden->alle.push_back([block = std::move(halter.block)]() mutable { block.reset(); });
    }
}

// One check, on the queue: compare ids, look at the permission, build the tap, look at the
// permission again. Each path past the early returns ends in a report.
void SystemtonFolger::pruefe(bool erzwingen, bool ohneAnfrage) {
    auto& letzte = *m_letzte;
    // While a request is open, even forced checks are dropped; the answer starts a new one if
    // granted.
    if (letzte.frageOffen) return;
    auto pids = m_quelle->passendePids();
    // Sorted so that order does not count as a change: {4712, 4711} equals an earlier {4711, 4712}
    // and leaves the running tap alone, while {4711} alone rebuilds it.
    std::sort(pids.begin(), pids.end());
    if (!erzwingen && letzte.pids && *letzte.pids == pids) return;
    // Stored before the start is tried, so a start that fails is not repeated by unforced checks
    // until the ids change.
    letzte.pids = pids;

    const auto freigabe = m_dienste.freigabe();
    if (freigabe == SystemtonFreigabe::abgelehnt) {
        m_quelle->stoppe();
        // Forgetting the ids lets the next check act even if the same programs are still running.
        letzte.pids.reset();
        melde(SystemtonZustand::abgelehnt(), -1);
        return;
    }
    if (!pids.empty()) {
        if (freigabe == SystemtonFreigabe::nichtGefragt && m_dienste.anfrage && !ohneAnfrage) {
            letzte.frageOffen = true;
            melde(SystemtonZustand::wartetAufFreigabe(), -1);
            const std::weak_ptr<SystemtonFolger> schwach = weak_from_this();
            // The answer is posted back to the queue because Letzte is touched only there.
            m_dienste.anfrage([schwach, warteschlange = m_dienste.warteschlange](bool erteilt) {
                warteschlange->post([schwach, erteilt] {
                    const auto self = schwach.lock();
                    if (!self) return;
                    self->m_letzte->pids.reset();
                    self->m_letzte->frageOffen = false;
                    if (!erteilt) {
                        self->melde(SystemtonZustand::abgelehnt(), -1);
                        return;
                    }
                    self->m_dienste.haupt->post([schwach] {
                        // Forced, and without asking: if the permission still reads nichtGefragt
                        // after the grant, the request would otherwise go round in a loop.
                        if (const auto folger = schwach.lock()) folger->starte(true, true);
                    });
                });
            });
            return;
        }
        // With no matching program neither state is reported, and starte's false leads straight to
        // wartetAufProgramm. If the question is still open but cannot be asked here, waiting is
        // shown and the tap is tried anyway.
        melde(freigabe == SystemtonFreigabe::nichtGefragt ? SystemtonZustand::wartetAufFreigabe()
                                                          : SystemtonZustand::startet(),
              -1);
    }

    const double beginn = m_dienste.uhr->monotonicSeconds();
    auto gestartet = m_quelle->starte();
    // Whole milliseconds, cut off: 0.0125 s gives 12. Reports made without a measured start carry
    // -1.
    const auto startMs = static_cast<long>((m_dienste.uhr->monotonicSeconds() - beginn) * 1000.0);
    if (!gestartet) {
        melde(SystemtonZustand::fehler(gestartet.error().errorDescription()), -1);
        return;
    }
    // Also reached when the programs quit between passendePids and starte.
    if (!*gestartet) {
        melde(SystemtonZustand::wartetAufProgramm(), startMs);
        return;
    }
    // The refusal may only become known while the tap is being built, so a tap that came up is
    // taken down again.
    if (m_dienste.freigabe() == SystemtonFreigabe::abgelehnt) {
        m_quelle->stoppe();
        letzte.pids.reset();
        melde(SystemtonZustand::abgelehnt(), startMs);
        return;
    }
    melde(SystemtonZustand::laeuft(), startMs, prozessText(m_quelle->prozesse()));
}

void SystemtonFolger::melde(SystemtonZustand zustand, long startMs, std::string prozesse) {
    const std::weak_ptr<SystemtonFolger> schwach = weak_from_this();
    m_dienste.haupt->post(
        [schwach, zustand = std::move(zustand), startMs, prozesse = std::move(prozesse)] {
            if (const auto self = schwach.lock()) self->berichte(zustand, startMs, prozesse);
        });
}

void SystemtonFolger::berichte(const SystemtonZustand& zustand, long startMs,
                               const std::string& prozesse) {
    if (m_beendet) return;
    const SystemtonZustand vorher = std::exchange(m_zustand, zustand);
    // Numbers the reports so that a delayed check can tell whether another came after its own.
    ++m_versuch;
    if (m_dienste.anzeige != nullptr) m_dienste.anzeige->setze(zustand, m_id);
    if (onZustand) onZustand(zustand);

    // Waiting and refusal are logged only on a change; a running tap and an error are logged at
    // every report, since each stands for a new attempt.
    const bool neu = vorher != zustand;
    switch (zustand.art) {
    case SystemtonZustand::Art::wartetAufProgramm:
        if (neu) {
            m_log.notice("%{public}sSystemton: kein passendes Programm mit Ton (%{public}s), warte",
                         m_praefix, verbunden(m_quelle->praefixe()));
        }
        break;
    case SystemtonZustand::Art::startet: {
        // A start that stands longer than the wait time is shown as waiting.
        const std::weak_ptr<SystemtonFolger> schwach = weak_from_this();
        // The main thread stays free while starte blocks the queue, so this can fire during a slow
        // build. If startet was report 5 and laeuft came as 6, the numbers differ and nothing
        // happens; still at 5, the display changes to waiting until the real result arrives.
        m_dienste.spaeter(m_wartezeit, [schwach, versuch = m_versuch] {
            const auto self = schwach.lock();
            if (!self || self->m_beendet || self->m_versuch != versuch ||
                self->m_zustand.art != SystemtonZustand::Art::startet)
                return;
            self->berichte(SystemtonZustand::wartetAufFreigabe(), -1, {});
        });
        break;
    }
    case SystemtonZustand::Art::wartetAufFreigabe:
        if (neu) m_log.notice("%{public}sSystemton: warte auf Freigabe Systemaudioaufnahme", m_praefix);
        break;
    case SystemtonZustand::Art::laeuft:
        m_log.notice("%{public}sSystemton-Tap auf %{public}s, %{public}s, start_ms=%ld", m_praefix,
                     prozesse, m_quelle->stumm() ? "Original stumm geschaltet" : "Ton bleibt hörbar",
                     startMs);
        break;
    case SystemtonZustand::Art::abgelehnt:
        if (neu) {
            m_log.notice("%{public}sSystemton: Freigabe Systemaudioaufnahme abgelehnt, kein Tap",
                         m_praefix);
        }
        break;
    case SystemtonZustand::Art::fehler:
        m_log.error("%{public}sSystemton-Tap: %{public}s", m_praefix, zustand.text);
        break;
    }
}

}  // namespace tessora
