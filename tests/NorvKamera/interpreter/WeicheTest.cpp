/*
 * Checks a switch that picks one active engine from an ordered candidate list, replaces it when it
 * fails, starts too late or answers too slowly, and can also hold a comparison engine and a
 * waiting one. The tests run without real engines: a probe builds the switch, its factory hands
 * out scripted engines, and the test triggers failures, readiness and deadlines by hand. What
 * counts is the log lines, the change reports, the switch's state and how often an engine was
 * started or stopped. Factory presets have to be in place before the call that asks for the
 * engine, because the switch creates engines inside `weiter`, `starteVergleich` and `rueckeAuf`.
 */
#include "NorvKamera/interpreter/Weiche.h"

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WeicheProbe.h"

namespace tessora {
namespace {

using Texte = std::vector<std::string>;
using Ausfaelle = std::map<std::string, std::string>;
using Vorgabe = test::SkriptFabrik::Vorgabe;

// The factory itself refuses, so there is no engine to start or stop. `startFehler` covers the
// other case, where an engine exists and its start fails.
Vorgabe fabrikFehler(std::string text) {
    Vorgabe vorgabe;
    vorgabe.fehler = ZudadavizerFehler::baustein(std::move(text));
    return vorgabe;
}

// Here the factory does deliver an engine, and the error comes from starting it. The switch
// therefore owes that engine a stop, which the tests check through `gestoppt()`.
Vorgabe startFehler(std::string text) {
    Vorgabe vorgabe;
    vorgabe.startFehler = std::move(text);
    return vorgabe;
}

// Readiness arrives while the start is still running, not through a later `werdeBereit()`. That
// exercises the path where the switch has to handle a readiness report in the middle of its own
// start.
Vorgabe sofortBereit() {
    Vorgabe vorgabe;
    vorgabe.bereitBeimStart = true;
    return vorgabe;
}

TEST(WeicheTest, StartTakesTheFirstCandidateThatStarts) {
    struct Fall {
        const char* name;
        Texte kandidaten;
        // Candidates without an entry start normally, so a row names just the ones that deviate.
        std::map<std::string, Vorgabe> vorgaben;
        std::optional<std::string> aktiv;
        Ausfaelle ausgefallen;
        // The first word is the log level. In this table a candidate that does not start is a
        // notice, since the next one may still work; running out of candidates is the error.
        Texte zeilen;
        Texte wechsel;
    };
    // In the row "all fail", A is refused by the factory and B fails at its start. Both end up in
    // `ausgefallen` with their own text, nothing becomes active, and because there was no change
    // `wechsel` stays empty.
    const std::vector<Fall> faelle = {
        {"first starts", {"A", "B"}, {}, "A", {}, {"notice – → A (Start)"}, {"– → A (Start)"}},
        {"factory fails",
         {"A", "B"},
         {{"A", fabrikFehler("Modell fehlt")}},
         "B",
         {{"A", "Modell fehlt"}},
         {"notice A startet nicht: Modell fehlt", "notice – → B (Start)"},
         {"– → B (Start)"}},
        {"configuration error uses its description",
         {"A", "B"},
         {{"A", Vorgabe{ZudadavizerFehler::konfig("bausteine.A fehlt"), {}, false}}},
         "B",
         {{"A", "Zudadavizer-Einstellung: bausteine.A fehlt"}},
         {"notice A startet nicht: Zudadavizer-Einstellung: bausteine.A fehlt",
          "notice – → B (Start)"},
         {"– → B (Start)"}},
        {"start fails",
         {"A", "B"},
         {{"A", startFehler("Prozess endet")}},
         "B",
         {{"A", "Prozess endet"}},
         {"notice A startet nicht: Prozess endet", "notice – → B (Start)"},
         {"– → B (Start)"}},
        {"all fail",
         {"A", "B"},
         {{"A", fabrikFehler("x")}, {"B", startFehler("y")}},
         std::nullopt,
         {{"A", "x"}, {"B", "y"}},
         {"notice A startet nicht: x", "notice B startet nicht: y",
          "error kein Baustein mehr (A, B)"},
         {}},
        {"no candidates", {}, {}, std::nullopt, {}, {"error kein Baustein mehr ()"}, {}},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        test::WeicheProbe probe;
        for (const auto& [name, vorgabe] : fall.vorgaben) probe.fabrik.vorgabe(name, vorgabe);
        auto weiche = probe.baue({.kandidaten = fall.kandidaten});
        weiche->weiter("Start", std::nullopt);
        const Weiche::Stand stand = weiche->stand();
        EXPECT_EQ(stand.aktiv, fall.aktiv);
        EXPECT_EQ(stand.ausgefallen, fall.ausgefallen);
        // A failure leaves the candidate list as it was; it is recorded in `ausgefallen` alone.
        EXPECT_EQ(stand.kandidaten, fall.kandidaten);
        EXPECT_EQ(probe.zeilen(), fall.zeilen);
        EXPECT_EQ(probe.wechsel(), fall.wechsel);
        // An engine whose start failed was stopped; the active one was not.
        for (const auto& g : probe.fabrik.gebaut()) {
            // With no active engine `fall.aktiv` is empty and equals no name, so one stop is
            // expected of every engine made, as for B in the row "all fail".
            EXPECT_EQ(g.skript->gestoppt(), fall.aktiv == g.name ? 0 : 1) << g.name;
            EXPECT_FALSE(g.fuerVergleich);
        }
    }
}

// One row per line of the reason table: how the switch gets there, and what onWechsel hears.
TEST(WeicheTest, ReasonTable) {
    struct Fall {
        const char* situation;
        std::function<void(test::WeicheProbe&, Weiche&)> vorher;  // before the reports count
        // The step under test. The probe is emptied just before it, so `wechsel` holds what this
        // step caused and none of the reports from `vorher`.
        std::function<void(test::WeicheProbe&, Weiche&)> dann;
        Texte wechsel;
    };
    const auto start = [](test::WeicheProbe&, Weiche& weiche) {
        weiche.weiter("Start", std::nullopt);
    };
    // A failed at the start, B active; A's pack then arrives and it loads as waiting engine.
    const auto aWartetHinterB = [](test::WeicheProbe& probe, Weiche& weiche) {
        probe.fabrik.vorgabe("A", fabrikFehler("kein Modell"));
        weiche.weiter("Start", std::nullopt);
        // Lifting the preset stands for the arrival of the pack. Without it the retry in
        // `rueckeAuf` would fail again and A would not be waiting.
        probe.fabrik.vorgabe("A", {});
        probe.zwischenSaetzen = false;
        // A failed ASSERT_EQ leaves this lambda, not the test, so the row carries on and its
        // comparison of `wechsel` still runs.
        ASSERT_EQ(weiche.rueckeAuf(), "A");
    };
    // A dash stands for no engine. When the waiting A fails, the report reads "B → B": the active
    // engine stays the same, but the listener still learns why the announced change did not come.
    const std::vector<Fall> faelle = {
        {"first selection", [](auto&, auto&) {}, start, {"– → A (Start)"}},
        {"active failed, replacement started", start,
         [](test::WeicheProbe& probe, Weiche&) { probe.skript("A").fallAus("Absturz"); },
         {"A → B (Absturz)"}},
        {"active failed, comparison took over",
         [](test::WeicheProbe&, Weiche& weiche) {
             weiche.weiter("Start", std::nullopt);
             // B is already running when A fails, so it can take over without a new start; the
             // reason says so with "Vergleich übernimmt".
             weiche.starteVergleich("B");
         },
         [](test::WeicheProbe& probe, Weiche&) { probe.skript("A").fallAus("Absturz"); },
         {"A → B (Absturz; Vergleich übernimmt)"}},
        {"active failed, no candidate left",
         [](test::WeicheProbe& probe, Weiche& weiche) {
             // The preset goes unnoticed during `weiter`, which stops at A. It takes effect when A
             // fails and the switch asks for B.
             probe.fabrik.vorgabe("B", fabrikFehler("fehlt"));
             weiche.weiter("Start", std::nullopt);
         },
         [](test::WeicheProbe& probe, Weiche&) { probe.skript("A").fallAus("Absturz"); },
         {"A → – (Absturz; kein Ersatz)"}},
        {"waiting engine promoted after a move-up", aWartetHinterB,
         [](test::WeicheProbe& probe, Weiche&) {
             // Has to come before `werdeBereit()`: the readiness report then promotes A by itself.
             // In the opposite order A would be ready but go on waiting until `schalteUm` is
             // called.
             probe.zwischenSaetzen = true;
             probe.skript("A").werdeBereit();
         },
         {"B → A (Sprachpaket da, zwischen zwei Sätzen umgeschaltet)"}},
        {"move-up without an active engine",
         [](test::WeicheProbe& probe, Weiche& weiche) {
             probe.fabrik.vorgabe("A", fabrikFehler("kein Modell"));
             probe.fabrik.vorgabe("B", fabrikFehler("kein Modell"));
             weiche.weiter("Start", std::nullopt);
             // Both candidates have failed by now, so the retry of A makes it active at once. With
             // nobody speaking there is no sentence to wait for, and the reason is the short
             // "Sprachpaket da".
             probe.fabrik.vorgabe("A", {});
         },
         [](test::WeicheProbe&, Weiche& weiche) { EXPECT_EQ(weiche.rueckeAuf(), "A"); },
         {"– → A (Sprachpaket da)"}},
        {"waiting engine failed", aWartetHinterB,
         [](test::WeicheProbe& probe, Weiche&) { probe.skript("A").fallAus("kaputt"); },
         {"B → B (Umschalten auf A gescheitert: kaputt)"}},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.situation);
        test::WeicheProbe probe;
        auto weiche = probe.baue({.kandidaten = {"A", "B"}});
        fall.vorher(probe, *weiche);
        probe.leere();
        fall.dann(probe, *weiche);
        EXPECT_EQ(probe.wechsel(), fall.wechsel);
    }
}

TEST(WeicheTest, FailureLinesAndWhatBecomesActive) {
    test::WeicheProbe probe;
    auto weiche = probe.baue({.kandidaten = {"A", "B"}});
    weiche->weiter("Start", std::nullopt);
    weiche->starteVergleich("B");
    // `fuerVergleich` records what the factory was asked for and belongs to the creation, while
    // `nachrangig()` is a state of the engine that the takeover below has to clear.
    EXPECT_TRUE(probe.gebaut("B").fuerVergleich);
    EXPECT_TRUE(probe.gebaut("B").engine->nachrangig());
    probe.skript("A").fallAus("Absturz");
    EXPECT_EQ(probe.zeilen(), (Texte{"notice – → A (Start)", "notice Vergleich B rechnet mit",
                                     "error A fällt aus: Absturz",
                                     "notice A → B (Absturz; Vergleich übernimmt)"}));
    // Taken over without a new start, now in full priority.
    EXPECT_EQ(probe.fabrik.aufrufe(), 2);
    // Compares the pointers, not the names: it must be the very engine that was running as
    // comparison.
    EXPECT_EQ(weiche->aktiv(), probe.gebaut("B").engine);
    EXPECT_FALSE(weiche->aktiv()->nachrangig());
    EXPECT_EQ(weiche->vergleich(), nullptr);
    EXPECT_EQ(weiche->vergleichsName(), std::nullopt);
    EXPECT_EQ(probe.skript("A").gestoppt(), 1);

    probe.leere();
    // B now fails in the active role, so unlike a failing comparison engine it is added to
    // `ausgefallen`. A is already listed there, which leaves no candidate.
    probe.skript("B").fallAus("auch kaputt");
    EXPECT_EQ(probe.zeilen(), (Texte{"error B fällt aus: auch kaputt",
                                     "error kein Baustein mehr (A, B)"}));
    EXPECT_EQ(weiche->stand().ausgefallen,
              (Ausfaelle{{"A", "Absturz"}, {"B", "auch kaputt"}}));
}

TEST(WeicheTest, AFailedComparisonEngineIsCreatedAnewWhenItsTurnComes) {
    test::WeicheProbe probe;
    auto weiche = probe.baue({.kandidaten = {"A", "B"}, .vergleichsName = "B"});
    // The name is known from the configuration before any comparison engine exists.
    EXPECT_EQ(weiche->vergleichsName(), "B");
    weiche->weiter("Start", std::nullopt);
    weiche->starteVergleich("B");
    // The comparison engine reports its failure; the switch has not heard yet that it stopped
    // holding a role, so the state is what matters.
    probe.skript("B").fallAus("Vergleich kaputt");
    EXPECT_EQ(weiche->vergleich(), nullptr);
    // B's failure as comparison engine does not use up its place as a candidate. If it were listed
    // here, A's failure below would end with no replacement.
    EXPECT_EQ(weiche->stand().ausgefallen, Ausfaelle{});
    probe.skript("A").fallAus("Absturz");
    EXPECT_EQ(probe.wechsel(), (Texte{"– → A (Start)", "A → B (Absturz)"}));
    // A, the comparison B and the new B. Index 1 in `gebaut("B", 1)` therefore means the second
    // engine made under that name.
    ASSERT_EQ(probe.fabrik.gebaut().size(), 3U);
    EXPECT_EQ(weiche->aktiv(), probe.gebaut("B", 1).engine);
    EXPECT_FALSE(probe.gebaut("B", 1).fuerVergleich);
    EXPECT_TRUE(std::find(probe.zeilen().begin(), probe.zeilen().end(),
                          "error Vergleich B fällt aus: Vergleich kaputt") !=
                probe.zeilen().end());
}

TEST(WeicheTest, AComparisonThatCannotStartIsNotCountedAsFailed) {
    test::WeicheProbe probe;
    probe.fabrik.vorgabe("B", startFehler("kein Speicher"));
    auto weiche = probe.baue({.kandidaten = {"A", "B"}});
    weiche->weiter("Start", std::nullopt);
    weiche->starteVergleich("B");
    EXPECT_EQ(probe.zeilen().back(), "notice Vergleich B startet nicht: kein Speicher");
    EXPECT_EQ(weiche->vergleich(), nullptr);
    EXPECT_EQ(weiche->stand().ausgefallen, Ausfaelle{});
    // The engine was made before its start failed, so it has to be stopped although it never held
    // the role.
    EXPECT_EQ(probe.skript("B").gestoppt(), 1);
}

TEST(WeicheTest, ReadinessDeadline) {
    struct Fall {
        double bereitS;
        bool bereitVorher;
        Texte zeilen;
    };
    // The message cuts the seconds down to a whole number: 7.9 becomes "7 s". The deadline itself
    // is set with the full 7.9.
    const std::vector<Fall> faelle = {
        {20, false, {"error A fällt aus: nicht bereit nach 20 s",
                     "notice A → B (nicht bereit nach 20 s)"}},
        {7.9, false, {"error A fällt aus: nicht bereit nach 7 s",
                      "notice A → B (nicht bereit nach 7 s)"}},
        {20, true, {}},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.bereitS);
        test::WeicheProbe probe;
        auto weiche = probe.baue({.kandidaten = {"A", "B"}, .bereitS = fall.bereitS});
        weiche->weiter("Start", std::nullopt);
        EXPECT_EQ(probe.fristen->sekunden(), std::vector<double>{fall.bereitS});
        if (fall.bereitVorher) probe.skript("A").werdeBereit();
        probe.leere();
        // Fires the deadlines by hand, without waiting for real time. B is started within this
        // call, and the expected lines end with that change, so B's own new deadline must not run
        // in the same pass.
        probe.fristen->feuere();
        EXPECT_EQ(probe.zeilen(), fall.zeilen);
    }
}

TEST(WeicheTest, LateDeadlinesAndReportsOfEnginesWithoutARoleAreIgnored) {
    test::WeicheProbe probe;
    auto weiche = probe.baue({.kandidaten = {"A", "B"}});
    weiche->weiter("Start", std::nullopt);
    probe.skript("A").fallAus("Absturz");  // B takes over
    probe.leere();
    // A's deadline comes after it failed, B's deadline while B is startet.
    probe.fristen->feuere();
    // Both deadlines have fired, but A no longer holds a role and leaves no line. B is active and
    // not ready, so its deadline counts.
    EXPECT_EQ(probe.zeilen(), (Texte{"error B fällt aus: nicht bereit nach 20 s",
                                     "error kein Baustein mehr (A, B)"}));
    // A deadline of a switch that is gone runs into nothing.
    auto zweite = probe.baue({.kandidaten = {"C"}});
    zweite->weiter("Start", std::nullopt);
    // Destroys the switch while its deadline is still queued.
    zweite.reset();
    probe.leere();
    // The result 1 shows that the deadline really ran. Without it the empty log below could also
    // mean that nothing had been queued.
    EXPECT_EQ(probe.fristen->feuere(), 1);
    EXPECT_EQ(probe.zeilen(), Texte{});
}

TEST(WeicheTest, SlowResultsInARow) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The duration is cut, not rounded: the last value of that row is 1600.9 and appears as 1600.
    const Texte wechselNachB = {"error A fällt aus: zu langsam: 3× über 1500 ms, zuletzt 1600 ms",
                                "notice A → B (zu langsam: 3× über 1500 ms, zuletzt 1600 ms)"};
    struct Fall {
        const char* name;
        Texte kandidaten;
        std::map<std::string, Vorgabe> vorgaben;
        std::vector<double> ms;
        Texte zeilen;
        std::string aktiv;
    };
    // Three results in a row above 1500 ms are needed. In the first row 1600 and 1700 count two,
    // 1400 sets the count back to zero, and the last two reach two again, so A stays. Values that
    // are not finite neither count nor break the row: 1600, nan, 1600, inf, -inf, 1600 gives
    // three. Without a replacement nine slow results would fill the row three times, yet one line
    // is logged.
    const std::vector<Fall> faelle = {
        {"a fast result breaks the row", {"A", "B"}, {}, {1600, 1700, 1400, 1600, 1600}, {}, "A"},
        {"the limit itself is not slow", {"A", "B"}, {}, {1500, 1500, 1500, 1500}, {}, "A"},
        {"three in a row switch", {"A", "B"}, {}, {1600, 1700, 1600.9}, wechselNachB, "B"},
        {"values that are not finite are ignored",
         {"A", "B"},
         {},
         {1600, nan, 1600, inf, -inf, 1600},
         wechselNachB,
         "B"},
        {"without a replacement it is said once",
         {"A"},
         {},
         {1600, 1600, 2500.7, 1600, 1600, 1600, 1600, 1600, 1600},
         {"notice A zu langsam (2500 ms), kein Ersatz"},
         "A"},
        // A hung engine that stays ready is reported with the time it kept the direction waiting.
        {"reported hangs",
         {"A", "B"},
         {},
         {30000, 30000, 30412.5},
         {"error A fällt aus: zu langsam: 3× über 1500 ms, zuletzt 30412 ms",
          "notice A → B (zu langsam: 3× über 1500 ms, zuletzt 30412 ms)"},
         "B"},
        {"a failed candidate is no replacement",
         {"A", "B"},
         {{"A", fabrikFehler("x")}},
         {1600, 1600, 1600},
         {"notice B zu langsam (1600 ms), kein Ersatz"},
         "B"},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        test::WeicheProbe probe;
        for (const auto& [name, vorgabe] : fall.vorgaben) probe.fabrik.vorgabe(name, vorgabe);
        auto weiche = probe.baue({.kandidaten = fall.kandidaten});
        weiche->weiter("Start", std::nullopt);
        probe.leere();
        // Taken once before the reports. In the rows that switch, the change comes with the last
        // value, so no duration is reported for an engine that has already been replaced.
        const Baustein* aktiv = weiche->aktiv().get();
        for (double ms : fall.ms) weiche->meldeDauer(aktiv, ms);
        EXPECT_EQ(probe.zeilen(), fall.zeilen);
        ASSERT_NE(weiche->aktiv(), nullptr);
        EXPECT_EQ(weiche->aktiv()->name(), fall.aktiv);
    }
}

TEST(WeicheTest, SlowResultsOfOtherRolesChangeNothing) {
    test::WeicheProbe probe;
    probe.fabrik.vorgabe("A", fabrikFehler("x"));
    // With `anzahl` 1 a single counted report would already cause a change, so one report for each
    // wrong role is enough to show that it is ignored.
    auto weiche = probe.baue({.kandidaten = {"A", "B", "C"}, .anzahl = 1});
    weiche->weiter("Start", std::nullopt);
    weiche->starteVergleich("C");
    probe.fabrik.vorgabe("A", {});
    ASSERT_EQ(weiche->rueckeAuf(), "A");
    probe.leere();
    weiche->meldeDauer(weiche->vergleich().get(), 99999);
    weiche->meldeDauer(weiche->wartend().get(), 99999);
    weiche->meldeDauer(nullptr, 99999);
    EXPECT_EQ(probe.zeilen(), Texte{});
    EXPECT_EQ(weiche->aktiv()->name(), "B");
    // anzahl 1: the first slow result of the active engine is enough.
    weiche->meldeDauer(weiche->aktiv().get(), 1501);
    // A left the failure list when it started loading, so it comes first again.
    EXPECT_EQ(probe.wechsel(), Texte{"B → A (zu langsam: 1× über 1500 ms, zuletzt 1501 ms)"});
}

TEST(WeicheTest, AWaitingEngineIsPromotedOnlyBetweenSentences) {
    test::WeicheProbe probe;
    probe.fabrik.vorgabe("A", fabrikFehler("kein Modell"));
    auto weiche = probe.baue({.kandidaten = {"A", "B"}});
    weiche->weiter("Start", std::nullopt);
    probe.fabrik.vorgabe("A", {});
    probe.zwischenSaetzen = false;
    ASSERT_EQ(weiche->rueckeAuf(), "A");
    EXPECT_EQ(weiche->stand().wartend, "A");
    // A leaves the failure list as soon as it is loading, not when it becomes active.
    EXPECT_EQ(weiche->stand().ausgefallen, Ausfaelle{});
    EXPECT_EQ(probe.zeilen().back(), "notice A lädt, wird zwischen zwei Sätzen hörbar");
    // Not ready yet: the watchdog's call changes nothing.
    weiche->schalteUm();
    EXPECT_EQ(weiche->aktiv()->name(), "B");
    // Ready mid-sentence: still waiting.
    probe.skript("A").werdeBereit();
    EXPECT_EQ(weiche->aktiv()->name(), "B");
    EXPECT_EQ(weiche->rueckeAuf(), std::nullopt);  // a waiting engine is there
    // The pause.
    weiche->schalteUm();
    EXPECT_EQ(weiche->aktiv()->name(), "A");
    EXPECT_EQ(weiche->wartend(), nullptr);
    EXPECT_EQ(probe.skript("B").gestoppt(), 1);
    EXPECT_EQ(probe.wechsel().back(),
              "B → A (Sprachpaket da, zwischen zwei Sätzen umgeschaltet)");
    EXPECT_EQ(weiche->rueckeAuf(), std::nullopt);  // the best candidate is active
}

TEST(WeicheTest, MoveUpWhoseStartFails) {
    test::WeicheProbe probe;
    probe.fabrik.vorgabe("A", fabrikFehler("kein Modell"));
    auto weiche = probe.baue({.kandidaten = {"A", "B"}});
    weiche->weiter("Start", std::nullopt);
    // The first failure came from the factory, this one from the start. The new text replaces the
    // old one in `ausgefallen`.
    probe.fabrik.vorgabe("A", startFehler("Modell kaputt"));
    EXPECT_EQ(weiche->rueckeAuf(), std::nullopt);
    // Staying in the failure list is what keeps A open for another move-up; a candidate that is
    // not listed is not retried.
    EXPECT_EQ(weiche->stand().ausgefallen, (Ausfaelle{{"A", "Modell kaputt"}}));
    EXPECT_EQ(probe.zeilen().back(), "notice A startet noch nicht: Modell kaputt");
    EXPECT_EQ(weiche->wartend(), nullptr);
    // A later pack can try again.
    probe.fabrik.vorgabe("A", {});
    EXPECT_EQ(weiche->rueckeAuf(), "A");
}

// The counterpart to a move-up whose start fails: here A did start and broke down while waiting.
// It had already left the failure list and is not put back.
TEST(WeicheTest, AFailedWaitingEngineIsStoppedButNotCountedAsFailed) {
    test::WeicheProbe probe;
    probe.fabrik.vorgabe("A", fabrikFehler("kein Modell"));
    auto weiche = probe.baue({.kandidaten = {"A", "B"}});
    weiche->weiter("Start", std::nullopt);
    probe.fabrik.vorgabe("A", {});
    ASSERT_EQ(weiche->rueckeAuf(), "A");
    probe.skript("A").fallAus("kaputt");
    EXPECT_EQ(probe.zeilen().back(), "error Umschalten auf A gescheitert: kaputt");
    EXPECT_EQ(probe.skript("A").gestoppt(), 1);
    // Not counted as failed, so a move-up finds nothing to retry; B stays active.
    EXPECT_EQ(weiche->stand().ausgefallen, Ausfaelle{});
    EXPECT_EQ(weiche->rueckeAuf(), std::nullopt);
    EXPECT_EQ(weiche->aktiv()->name(), "B");
}

TEST(WeicheTest, StoppingStopsEveryEngineAndEndsTheSwitch) {
    test::WeicheProbe probe;
    probe.fabrik.vorgabe("A", fabrikFehler("kein Modell"));
    auto weiche = probe.baue({.kandidaten = {"A", "B", "C"}});
    weiche->weiter("Start", std::nullopt);
    weiche->starteVergleich("C");
    probe.fabrik.vorgabe("A", {});
    // Now all three roles are filled: B is active, C compares and A waits.
    ASSERT_EQ(weiche->rueckeAuf(), "A");
    weiche->stoppe();
    for (const char* name : {"A", "B", "C"}) EXPECT_EQ(probe.skript(name).gestoppt(), 1) << name;
    // Apart from the candidates each field has its default value, so the failure list and the role
    // names are cleared as well.
    EXPECT_EQ(weiche->stand(), (Weiche::Stand{.kandidaten = {"A", "B", "C"}}));
    weiche->stoppe();
    for (const char* name : {"A", "B", "C"}) EXPECT_EQ(probe.skript(name).gestoppt(), 1) << name;
    probe.leere();
    // A stopped switch cannot be started again. It reports that nothing is left, although none of
    // the three is tried.
    weiche->weiter("Start", std::nullopt);
    EXPECT_EQ(probe.zeilen(), Texte{"error kein Baustein mehr (A, B, C)"});
    EXPECT_EQ(weiche->rueckeAuf(), std::nullopt);
    // A refused, B, C for the comparison and A once more make four; refused calls count too. The
    // calls after the stop added none.
    EXPECT_EQ(probe.fabrik.aufrufe(), 4);
}

TEST(WeicheTest, ASwitchStoppedDuringAStartStopsThatEngine) {
    test::WeicheProbe probe;
    auto weiche = probe.baue({.kandidaten = {"A", "B"}});
    // The owner connects the engine while the switch is being stopped.
    weiche->setVerbinde([&](const std::shared_ptr<Baustein>&) { weiche->stoppe(); });
    weiche->weiter("Start", std::nullopt);
    EXPECT_EQ(weiche->aktiv(), nullptr);
    ASSERT_EQ(probe.fabrik.gebaut().size(), 1U);
    // The stop comes between creation and start, so A is stopped without ever having been started.
    // B is not tried, no change is reported and no deadline is set.
    EXPECT_EQ(probe.skript("A").gestartet(), 0);
    EXPECT_EQ(probe.skript("A").gestoppt(), 1);
    EXPECT_EQ(probe.wechsel(), Texte{});
    EXPECT_EQ(probe.fristen->sekunden(), std::vector<double>{});
}

TEST(WeicheTest, EnginesAreConnectedBeforeTheyStartAndReportTheirRole) {
    test::WeicheProbe probe;
    auto weiche = probe.baue({.kandidaten = {"A", "B"}});
    std::vector<std::pair<std::string, int>> verbunden;
    weiche->setVerbinde([&](const std::shared_ptr<Baustein>& engine) {
        // Records how often the engine had been started when the callback ran. The zeros expected
        // below prove that connecting comes first, so reports made during the start are not lost.
        verbunden.emplace_back(engine->name(), dynamic_cast<test::Skript&>(*engine).gestartet());
    });
    weiche->weiter("Start", std::nullopt);
    weiche->starteVergleich("B");
    EXPECT_EQ(verbunden, (std::vector<std::pair<std::string, int>>{{"A", 0}, {"B", 0}}));
    EXPECT_EQ(weiche->rolle(probe.gebaut("A").engine.get()), Weiche::Rolle::aktiv);
    EXPECT_EQ(weiche->rolle(probe.gebaut("B").engine.get()), Weiche::Rolle::vergleich);
    // Bears the name of the active engine but is a different object. Roles go by the object, not
    // by the name.
    test::SkriptErkenner fremd("A");
    EXPECT_EQ(weiche->rolle(&fremd), std::nullopt);
    probe.skript("B").werdeBereit();
    const Weiche::Stand stand = weiche->stand();
    // B's readiness must not show up as that of the active engine; A has not reported ready yet.
    EXPECT_FALSE(stand.aktivBereit);
    EXPECT_TRUE(stand.vergleichBereit);
    EXPECT_EQ(stand.vergleich, "B");
}

TEST(WeicheTest, AnEngineReadyAtOnceAsWaitingEngineIsPromotedInItsStart) {
    test::WeicheProbe probe;
    probe.fabrik.vorgabe("A", fabrikFehler("kein Modell"));
    auto weiche = probe.baue({.kandidaten = {"A", "B"}});
    weiche->weiter("Start", std::nullopt);
    probe.fabrik.vorgabe("A", sofortBereit());
    // A is already active when the call returns, yet the result still names it, just as for an
    // engine that has to wait.
    EXPECT_EQ(weiche->rueckeAuf(), "A");
    EXPECT_EQ(weiche->aktiv()->name(), "A");
    EXPECT_EQ(probe.wechsel().back(), "B → A (Sprachpaket da, zwischen zwei Sätzen umgeschaltet)");
}

}  // namespace
}  // namespace tessora
