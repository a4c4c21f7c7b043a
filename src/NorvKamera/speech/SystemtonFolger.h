#pragma once
// Keeps one system-audio tap on the meeting program while its owner runs: it listens to the
// graph's output streams ('prs#') and default output ('sOut'), rebuilds the tap when the
// matching processes or the output change (and when the application becomes active after a
// denial), and reports every outcome as a SystemtonZustand to the shared board and the owner's
// log. All system-audio work of all followers runs on one shared queue
// "software.ombrelon.tessora.systemton"; states and the board live on the main thread.
// Thread: erstelle, starte and stoppe on the main thread. Work passed between the queue and the
// main thread holds the follower weakly, so a stopped and released follower is skipped.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Log.h"
#include "NorvKamera/speech/SystemtonZustand.h"

namespace tessora::base {
class Clock;
class Executor;
}  // namespace tessora::base
namespace tessora::platform {
class PipeWireGraph;
}

namespace tessora {

class SystemtonAbgriff;
class SystemtonAnzeige;

namespace SystemtonHAL {
// Keeps one listener registered; dropping it ends the registration.
struct Halter {
    std::shared_ptr<void> block;
};
}  // namespace SystemtonHAL

class SystemtonFolger final : public std::enable_shared_from_this<SystemtonFolger> {
public:
    // What a follower works through; the application passes liveDienste, tests their fakes.
    struct Dienste {
        // Registers `block` for a system-object selector ('prs#' or 'sOut'), delivered on
        // `warteschlange`; an empty Halter when it failed. Empty: no listeners at all.
        std::function<SystemtonHAL::Halter(std::uint32_t selector, base::Executor& warteschlange,
                                           std::function<void()> block)>
            anmelden;
        // The permission query; `unbekannt` when empty.
        std::function<SystemtonFreigabe()> freigabe;
        // The permission request with its completion (any thread); none when empty.
        std::function<void(std::function<void(bool erteilt)>)> anfrage;
        // The board; none when null.
        SystemtonAnzeige* anzeige = nullptr;
        // For start times; the system clocks when null.
        std::shared_ptr<const base::Clock> uhr;
        // The shared system-audio queue when null.
        std::shared_ptr<base::Executor> warteschlange;
        // The main thread; a process-wide main queue when null.
        base::Executor* haupt = nullptr;
        // Runs a task on the main thread `sekunden` from now; the main queue's timer when empty.
        std::function<void(double sekunden, std::function<void()> task)> spaeter;
        // Watches the application becoming active: calls the handler on the main thread each
        // time and answers the removal. QGuiApplication's state when empty (none without one).
        std::function<std::function<void()>(std::function<void()> handler)> aktivierung;
    };

    // The follower of the running program: listeners on `graph` (none when null), the Linux
    // permission (unbekannt), the shared board, queue and main queue.
    static Dienste liveDienste(std::shared_ptr<platform::PipeWireGraph> graph);

    // The shared system-audio queue, made on first use.
    static std::shared_ptr<base::Executor> gemeinsameWarteschlange();

    // Builds the follower, publishes `startet` for it on the board and registers its listeners
    // and the activation observer. The owner then calls starte(false, false).
    static std::shared_ptr<SystemtonFolger> erstelle(std::shared_ptr<SystemtonAbgriff> quelle,
                                                     base::Log log, std::string praefix,
                                                     Dienste dienste, double wartezeit = 0.4);
    ~SystemtonFolger();
    SystemtonFolger(const SystemtonFolger&) = delete;
    SystemtonFolger& operator=(const SystemtonFolger&) = delete;

    // Schedules one check on the queue; nothing once stopped.
    void starte(bool erzwingen, bool ohneAnfrage);
    // Ends following: board entry gone, listeners removed and the tap stopped on the queue.
    // Safe twice.
    void stoppe();

    // Main thread.
    const SystemtonZustand& zustand() const { return m_zustand; }
    const std::string& id() const { return m_id; }
    const std::shared_ptr<SystemtonAbgriff>& quelle() const { return m_quelle; }
    // Called on the main thread with each report.
    std::function<void(const SystemtonZustand&)> onZustand;

private:
    struct Letzte;
    struct Abmelden;

    SystemtonFolger(std::shared_ptr<SystemtonAbgriff> quelle, base::Log log, std::string praefix,
                    Dienste dienste, double wartezeit);

    // On the queue.
    void meldeAn();
    void pruefe(bool erzwingen, bool ohneAnfrage);
    // Hands a report to the main thread; `prozesse` is the tapped programs' text for laeuft,
    // startMs -1 when unknown.
    void melde(SystemtonZustand zustand, long startMs, std::string prozesse = {});
    // On the main thread.
    void berichte(const SystemtonZustand& zustand, long startMs, const std::string& prozesse);

    const std::shared_ptr<SystemtonAbgriff> m_quelle;
    SystemtonZustand m_zustand = SystemtonZustand::startet();
    const base::Log m_log;
    const std::string m_praefix;
    Dienste m_dienste;
    const double m_wartezeit;
    const std::string m_id;
    std::shared_ptr<Letzte> m_letzte;      // the queue's
    std::int64_t m_versuch = 0;            // main thread
    bool m_beendet = false;                // main thread
    std::shared_ptr<Abmelden> m_abmelden;  // the queue's
    std::function<void()> m_aktivBeobachter;
};

}  // namespace tessora
