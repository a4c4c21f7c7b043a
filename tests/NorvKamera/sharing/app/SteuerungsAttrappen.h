/*
 * Builds a sharing controller whose services are all replaced by recorders. `baue` hands it
 * factories; each playback or listener it then asks for gets its own shared record, appended to
 * `wiedergaben` or `empfaenger`, so the test can inspect an object after the controller has
 * destroyed it. Commands from the controller land in these records, while reports travel the other
 * way through the stored `onStand` callbacks, with `melde` draining the main queue afterwards. The
 * controller keeps pointers into the fixture, which therefore has to outlive it.
 */
#pragma once
// Stand-ins for what the sharing controller and the application's sharing operations drive: a
// host that records its calls, a listener whose reports the test sends, a playback with scripted
// counters, and the dialogs with scripted answers. Reports go through the real main queue,
// which the test drains by hand.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "NorvKamera/sharing/AppModelTeilen.h"
#include "NorvKamera/sharing/TeilenBestaetigung.h"
#include "NorvKamera/sharing/TeilenSteuerung.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "base/MainQueue.h"
#include "base/QtTestApp.h"
#include "base/UserDefaults.h"

namespace tessora::test {

struct AnbieterAttrappe {
    // Set when the controller registers through `anbieterBeobachten`; a test plays the host by
    // calling it.
    std::function<void(const TeilenAnbieter::Stand&)> onStand;
    std::vector<std::pair<TeilenAnmeldung, std::string>> gestartet;
    int zurueckgesetzt = 0;
};

struct WiedergabeProtokoll {
    std::vector<std::vector<std::string>> starts;
    int stops = 0;
    std::vector<std::pair<double, double>> pegel;
    // When set, `start` fails with this error, though the attempt is still recorded in `starts`.
    std::optional<ZudadavizerFehler> startFehler;
    // What the next checks read; the last entry repeats.
    TeilenSteuerung::TonMessung messung;
    bool lebt = false;
};

class WiedergabeAttrappe final : public TeilenSteuerung::Wiedergabe {
public:
    explicit WiedergabeAttrappe(std::shared_ptr<WiedergabeProtokoll> p) : m_p(std::move(p)) {
        m_p->lebt = true;
    }
    ~WiedergabeAttrappe() override { m_p->lebt = false; }

    base::Expected<void, ZudadavizerFehler> start(
        const std::vector<std::string>& programme) override {
        // Recorded before the failure is decided, so `starts` counts failed attempts too.
        m_p->starts.push_back(programme);
        if (m_p->startFehler) return base::unexpected(*m_p->startFehler);
        return {};
    }
    void stop() override { ++m_p->stops; }
    void setzePegel(double originalDB, double stimmeDB) override {
        m_p->pegel.emplace_back(originalDB, stimmeDB);
    }
    // There is no sound target; the listener factory in `baue` ignores the one it is given.
    std::shared_ptr<TeilenTonZiel> ziel() override { return nullptr; }
    // Returns the same values on each call until the test changes `messung` in the record.
    TeilenSteuerung::TonMessung messen() override { return m_p->messung; }

private:
    std::shared_ptr<WiedergabeProtokoll> m_p;
};

// Outlives its listener, so a test can still send a late report through a listener that has been
// replaced.
struct EmpfaengerProtokoll {
    std::function<void(const TeilenEmpfaenger::Stand&)> onStand;
    std::vector<TeilenCode> starts;
    int stops = 0;
    std::string basis;
};

class EmpfaengerAttrappe final : public TeilenSteuerung::Empfaenger {
public:
    explicit EmpfaengerAttrappe(std::shared_ptr<EmpfaengerProtokoll> p) : m_p(std::move(p)) {}
    void beobachten(std::function<void(const TeilenEmpfaenger::Stand&)> onStand) override {
        m_p->onStand = std::move(onStand);
    }
    void start(const TeilenCode& code) override { m_p->starts.push_back(code); }
    void stop() override { ++m_p->stops; }

private:
    std::shared_ptr<EmpfaengerProtokoll> m_p;
};

// A controller over the stand-ins, on a manual clock.
struct SteuerungsAufbau {
    SteuerungsAufbau() {
        qtTestApp();
        base::MainQueue::drain();  // leftovers of earlier tests are theirs
    }

    std::unique_ptr<TeilenSteuerung> baue() {
        TeilenSteuerung::Dienste d;
        d.main = &main;
        d.uhr = &uhr;
        d.basis = [] { return std::string("http://127.0.0.1:9"); };
        d.wiedergabe = [this] {
            wiedergaben.push_back(std::make_shared<WiedergabeProtokoll>());
            // Error and counters are copied when the playback is made. Changing the fixture's
            // fields later affects only the next playback; a running one is changed through its
            // entry in `wiedergaben`.
            wiedergaben.back()->startFehler = startFehler;
            wiedergaben.back()->messung = messung;
            return std::make_unique<WiedergabeAttrappe>(wiedergaben.back());
        };
        d.empfaenger = [this](std::function<std::string()> basis, std::shared_ptr<TeilenTonZiel>) {
            empfaenger.push_back(std::make_shared<EmpfaengerProtokoll>());
            // The address is asked for once, at creation, and the record keeps that answer.
            empfaenger.back()->basis = basis();
            return std::make_unique<EmpfaengerAttrappe>(empfaenger.back());
        };
        d.anbieterBeobachten = [this](auto onStand) { anbieter.onStand = std::move(onStand); };
        d.anbieterStarten = [this](const TeilenAnmeldung& a, const std::string& name) {
            anbieter.gestartet.emplace_back(a, name);
        };
        d.anbieterZuruecksetzen = [this] { ++anbieter.zurueckgesetzt; };
        return std::make_unique<TeilenSteuerung>(nullptr, defaults, std::move(d));
    }

    // As the listener would: on its queue, then the hop.
    void melde(const TeilenEmpfaenger::Stand& stand, std::size_t welcher = SIZE_MAX) {
        // Without an index the newest listener reports. An explicit index reaches an older one,
        // and `at` throws if there is none; the listener must have been given its observer through
        // `beobachten` before.
        auto& p = welcher == SIZE_MAX ? empfaenger.back() : empfaenger.at(welcher);
        p->onStand(stand);
        base::MainQueue::drain();
    }

    base::MainQueue main;
    base::ManualClock uhr;
    base::UserDefaults defaults = base::UserDefaults::inMemory();
    AnbieterAttrappe anbieter;
    std::optional<ZudadavizerFehler> startFehler;
    // Starting counters for playbacks made from now on.
    TeilenSteuerung::TonMessung messung;
    std::vector<std::shared_ptr<WiedergabeProtokoll>> wiedergaben;
    std::vector<std::shared_ptr<EmpfaengerProtokoll>> empfaenger;
};

// The captured log lines that hold `teil`.
inline std::vector<std::string> zeilenMit(const base::LogCapture& log, const std::string& teil) {
    std::vector<std::string> gefunden;
    for (const std::string& zeile : log.lines()) {
        if (zeile.find(teil) != std::string::npos) gefunden.push_back(zeile);
    }
    return gefunden;
}

// A state in the phase `hoert` with fixed name and languages, so tests vary only the lines.
inline TeilenEmpfaenger::Stand hoerend(std::vector<TeilenEmpfaenger::Zeile> zeilen = {}) {
    TeilenEmpfaenger::Stand s;
    s.phase = TeilenEmpfaenger::Stand::Phase::von(TeilenEmpfaenger::Stand::Phase::Art::hoert);
    s.name = "Anna";
    s.quelle = "de";
    s.ziel = "en";
    s.zeilen = std::move(zeilen);
    return s;
}

}  // namespace tessora::test
