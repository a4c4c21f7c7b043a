// Concurrent callers of one switch: an active engine failing on its reader thread, a move-up
// from the main thread and a readiness deadline on the deadline queue, all while the factory is
// held. Guards the race in which two starts both saw no active engine and the second overwrote
// the first, which then lived on unstopped with its helper process. Also built under
// ThreadSanitizer.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "WeicheProbe.h"

namespace tessora {
namespace {

using namespace std::chrono_literals;

struct Rennen {
    const char* name;
    // Each runs on its own thread; with `nacheinander` the next starts only once the previous
    // one waits in the factory or has returned.
    std::vector<std::function<void(test::WeicheProbe&, Weiche&)>> aufrufer;
    bool nacheinander = false;
};

const auto faellt = [](test::WeicheProbe& probe, Weiche&) { probe.skript("B").fallAus("Absturz"); };
const auto rueckt = [](test::WeicheProbe&, Weiche& weiche) { weiche.rueckeAuf(); };
const auto frist = [](test::WeicheProbe& probe, Weiche&) { probe.fristen->feuere(); };
const auto langsam = [](test::WeicheProbe&, Weiche& weiche) {
    if (auto aktiv = weiche.aktiv()) weiche.meldeDauer(aktiv.get(), 5000);
};
const auto stoppt = [](test::WeicheProbe&, Weiche& weiche) { weiche.stoppe(); };

// Runs the callers against a switch whose B is active and still starting, A failed at the
// start (so a move-up retries it) and C unused; then checks that every engine the factory made
// holds a role or was stopped.
void renne(const Rennen& rennen) {
    test::WeicheProbe probe;
    probe.fabrik.vorgabe("A", {ZudadavizerFehler::baustein("kein Modell"), {}, false});
    auto weiche = probe.baue({.kandidaten = {"A", "B", "C"}, .anzahl = 1});
    weiche->weiter("Start", std::nullopt);
    ASSERT_EQ(weiche->stand().aktiv, "B");
    probe.fabrik.vorgabe("A", {});
    probe.fabrik.halte();

    std::atomic<int> fertig{0};
    std::vector<std::thread> threads;
    const auto alleAngekommen = [&](int anzahl) {
        const auto ende = std::chrono::steady_clock::now() + 5s;
        while (fertig + probe.fabrik.wartende() < anzahl) {
            if (std::chrono::steady_clock::now() > ende) {
                ADD_FAILURE() << "callers neither returned nor reached the factory";
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    };
    for (const auto& aufruf : rennen.aufrufer) {
        threads.emplace_back([&probe, &weiche, &fertig, aufruf] {
            aufruf(probe, *weiche);
            ++fertig;
        });
        if (rennen.nacheinander) alleAngekommen(static_cast<int>(threads.size()));
    }
    alleAngekommen(static_cast<int>(threads.size()));
    probe.fabrik.gibFrei();
    for (std::thread& thread : threads) thread.join();

    const auto gebaut = probe.fabrik.gebaut();
    int inRolle = 0;
    for (const auto& g : gebaut) {
        const bool rolle = weiche->rolle(g.engine.get()).has_value();
        inRolle += rolle ? 1 : 0;
        EXPECT_TRUE(rolle || g.skript->gestoppt() > 0) << g.name << " lives on without a role";
    }
    EXPECT_LE(inRolle, 3);
    weiche->stoppe();
    for (const auto& g : gebaut) EXPECT_GT(g.skript->gestoppt(), 0) << g.name;
}

TEST(WeicheRennenTest, EveryEngineMadeHoldsARoleOrIsStopped) {
    const std::vector<Rennen> rennen = {
        {"failure first, then move-up", {faellt, rueckt}, true},
        {"move-up first, then failure", {rueckt, faellt}, true},
        {"failure, move-up, deadline", {faellt, rueckt, frist}, true},
        {"deadline, failure, move-up", {frist, faellt, rueckt}, true},
        {"move-up, move-up, failure", {rueckt, rueckt, faellt}, true},
        {"slow, failure, move-up", {langsam, faellt, rueckt}, true},
        {"failure, then stop", {faellt, stoppt}, true},
        {"move-up, then stop", {rueckt, stoppt}, true},
        {"all at once: failure and move-up", {faellt, rueckt}, false},
        {"all at once: failure, move-up, deadline", {faellt, rueckt, frist}, false},
        {"all at once: slow, deadline, move-up", {langsam, frist, rueckt}, false},
    };
    for (const Rennen& r : rennen) {
        SCOPED_TRACE(r.name);
        const int runden = r.nacheinander ? 3 : 30;
        for (int i = 0; i < runden && !HasFailure(); ++i) renne(r);
    }
}

TEST(WeicheRennenTest, AStartUnderWayWhenTheSwitchStopsEndsStopped) {
    test::WeicheProbe probe;
    auto weiche = probe.baue({.kandidaten = {"A", "B"}});
    probe.fabrik.halte();
    std::thread start([&] { weiche->weiter("Start", std::nullopt); });
    ASSERT_TRUE(probe.fabrik.warteAufWartende(1, 5s));
    weiche->stoppe();
    probe.fabrik.gibFrei();
    start.join();
    EXPECT_EQ(weiche->aktiv(), nullptr);
    ASSERT_EQ(probe.fabrik.gebaut().size(), 1U);
    EXPECT_EQ(probe.skript("A").gestoppt(), 1);
    EXPECT_EQ(probe.skript("A").gestartet(), 0);
    EXPECT_EQ(probe.wechsel(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessora
