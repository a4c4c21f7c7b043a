/*
 * Checks the small value types and helpers the interpreter stages build on, each through its
 * public functions alone: error texts, stage names, block states, recognised words, arrival times
 * and even picking. The tests share no state; each builds its own objects, and the time tests use
 * a manual clock, so results do not depend on real time. Block states are played on a scripted
 * recogniser that changes only when called. Most cases are tables whose loop leaves a trace, so a
 * failing row can be told from the others.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/interpreter/AnkunftsUhr.h"
#include "NorvKamera/interpreter/BausteinZustand.h"
#include "NorvKamera/interpreter/Erkennung.h"
#include "NorvKamera/interpreter/GleichmaessigeAuswahl.h"
#include "NorvKamera/interpreter/Stufe.h"
#include "NorvKamera/interpreter/ZudadavizerFehler.h"
#include "SkriptErkenner.h"
#include "base/HostClock.h"

namespace tessora {
namespace {

using Werte = std::vector<std::int64_t>;
using Zustaende = std::vector<BausteinZustand>;

TEST(ZudadavizerFehlerTest, DescriptionsAreTheUserTexts) {
    EXPECT_EQ(ZudadavizerFehler::konfig("bausteine.x fehlt").errorDescription(),
              "Zudadavizer-Einstellung: bausteine.x fehlt");
    EXPECT_EQ(ZudadavizerFehler::baustein("kein Baustein für erkennen").errorDescription(),
              "kein Baustein für erkennen");
    // The text is built from the failed action and the status in plain decimal, sign included; a
    // large positive status is not turned into anything else.
    EXPECT_EQ(ZudadavizerFehler::coreAudio("Gerät öffnen", -2).errorDescription(),
              "Gerät öffnen fehlgeschlagen (PipeWire -2)");
    EXPECT_EQ(ZudadavizerFehler::coreAudio("Tap anlegen", 560947818).errorDescription(),
              "Tap anlegen fehlgeschlagen (PipeWire 560947818)");
}

TEST(StufeTest, RawValuesInStageOrderAndExactDecoding) {
    // Stops the test here on a wrong size, since the next lines index the list.
    ASSERT_EQ(alleStufen.size(), 3U);
    EXPECT_EQ(rohwert(alleStufen[0]), "erkennen");
    EXPECT_EQ(rohwert(alleStufen[1]), "uebersetzen");
    EXPECT_EQ(rohwert(alleStufen[2]), "vorlesen");
    for (Stufe stufe : alleStufen) EXPECT_EQ(stufeAus(rohwert(stufe)), stufe);
    // Decoding neither folds case, trims blanks nor accepts an umlaut for "ue", so a misspelt
    // stage yields no value instead of a near match.
    for (const char* text : {"Erkennen", "erkennen ", "", "übersetzen", "VORLESEN"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(stufeAus(text).has_value());
    }
}

TEST(BausteinZustandTest, EqualityComparesTheReasonOnlyWhenFailed) {
    EXPECT_EQ(BausteinZustand::ausgefallen("a"), BausteinZustand::ausgefallen("a"));
    EXPECT_NE(BausteinZustand::ausgefallen("a"), BausteinZustand::ausgefallen("b"));
    EXPECT_NE(BausteinZustand::bereit(), BausteinZustand::startet());
    EXPECT_NE(BausteinZustand::gestoppt(), BausteinZustand::ausgefallen(""));
}

// The state rules every block obeys, played on a scripted block: each row is a sequence of
// requested changes and what onZustand reports.
TEST(BausteinTest, StateRulesReportOnlyAllowedChanges) {
    // The reports and the final state are checked separately: a change made silently would pass
    // the first check and fail the second.
    struct Fall {
        const char* name;
        Zustaende verlangt;
        Zustaende gemeldet;
        BausteinZustand ende;
    };
    const auto bereit = BausteinZustand::bereit();
    const auto gestoppt = BausteinZustand::gestoppt();
    const auto startet = BausteinZustand::startet();
    const auto kaputt = BausteinZustand::ausgefallen("kaputt");
    // In the second-failure row the reasons differ, so a block that took over the later one would
    // end with "anders" instead of "kaputt" and be caught.
    const std::vector<Fall> faelle = {
        {"bereit twice reports once", {bereit, bereit}, {bereit}, bereit},
        {"startet again is ignored", {startet}, {}, startet},
        {"stop after failure stays failed", {kaputt, gestoppt}, {kaputt}, kaputt},
        {"nothing leaves gestoppt", {gestoppt, bereit, kaputt}, {gestoppt}, gestoppt},
        {"a second failure is ignored",
         {bereit, kaputt, BausteinZustand::ausgefallen("anders")}, {bereit, kaputt}, kaputt},
        {"bereit cannot go back", {bereit, startet}, {bereit}, bereit},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        // Each row needs a new block, because gestoppt and ausgefallen cannot be left again.
        test::SkriptErkenner block("A");
        Zustaende gemeldet;
        // Setting the observer does not report the current state: the list begins with the first
        // real change, not with startet.
        block.setOnZustand([&](const BausteinZustand& z) { gemeldet.push_back(z); });
        EXPECT_EQ(block.zustand(), startet);
        for (const BausteinZustand& z : fall.verlangt) {
            if (z.fall == BausteinZustand::Fall::gestoppt) {
                block.stoppe();
            } else if (z.fall == BausteinZustand::Fall::ausgefallen) {
                block.fallAus(z.grund);
            } else if (z.fall == BausteinZustand::Fall::bereit) {
                block.werdeBereit();
            }
        }
        EXPECT_EQ(gemeldet, fall.gemeldet);
        EXPECT_EQ(block.zustand(), fall.ende);
    }
}

TEST(ErkennungTest, TextJoinsWordsWithSingleBlanks) {
    const auto mit = [](std::vector<std::string> woerter) {
        Erkennung erkennung;
        for (std::string& w : woerter) {
            ErkanntesWort wort;
            wort.w = std::move(w);
            erkennung.woerter.push_back(wort);
        }
        return erkennung.text();
    };
    EXPECT_EQ(mit({}), "");
    EXPECT_EQ(mit({"Hallo"}), "Hallo");
    EXPECT_EQ(mit({"Hallo,", "Welt."}), "Hallo, Welt.");
    // The blank depends on the position between two words, not on their content, so an empty first
    // word leaves a leading blank.
    EXPECT_EQ(mit({"", "b"}), " b");
}

TEST(ErkanntesWortTest, EqualityIncludesTheOptionalConfidence) {
    const ErkanntesWort wort{.w = "ja", .a = 0.5, .e = 0.75, .eu = 101.0, .s = 0.9};
    ErkanntesWort ohne = wort;
    ohne.s.reset();
    EXPECT_EQ(wort, wort);
    EXPECT_NE(wort, ohne);
    // NaN is unequal to itself, and equality compares the times as plain doubles, so a word with a
    // NaN time does not even equal its own copy.
    ErkanntesWort nan = ohne;
    nan.a = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(nan, nan);
}

TEST(AnkunftsUhrTest, TimeOfAPosition) {
    base::ManualClock clock;
    AnkunftsUhr uhr(clock);
    // The caller holds sperre around the clock's calls; here one lock covers the whole test.
    std::lock_guard lock(uhr.sperre);
    // Without an anchor there is no arrival to look up, and the clock's current time is the
    // answer.
    EXPECT_EQ(uhr.zeit(0), clock.monotonicSeconds());
    // Each call adds its count to the running total and anchors the time there, giving ends at
    // 1600, 3200 and 6400.
    uhr.merke(1600, 10.0);
    uhr.merke(1600, 10.1);
    uhr.merke(3200, 10.3);
    EXPECT_EQ(uhr.gesamt(), 6400);
    struct Fall {
        std::int64_t position;
        double zeit;
    };
    // A position gets the time of the first anchor whose end reaches it: 1600 still belongs to the
    // first block, 1601 to the second. Past the last end the newest time holds. Times are returned
    // as stored, not interpolated, so exact comparison works.
    for (const Fall fall : {Fall{0, 10.0}, Fall{1, 10.0}, Fall{1600, 10.0}, Fall{1601, 10.1},
                            Fall{3200, 10.1}, Fall{4000, 10.3}, Fall{6400, 10.3},
                            Fall{6401, 10.3}, Fall{1'000'000, 10.3}}) {
        SCOPED_TRACE(fall.position);
        EXPECT_EQ(uhr.zeit(fall.position), fall.zeit);
    }
}

TEST(AnkunftsUhrTest, The20001stAnchorDropsTheOldest10000) {
    base::ManualClock clock;
    AnkunftsUhr uhr(clock);
    std::lock_guard lock(uhr.sperre);
    for (int i = 1; i <= 20000; ++i) uhr.merke(10, i);
    EXPECT_EQ(uhr.anker().size(), 20000U);
    uhr.merke(10, 20001);
    // Of 20001 anchors the first 10000 go, leaving numbers 10001 to 20001. At 10 per call the
    // oldest one left ends at 100010. The total still counts the dropped blocks, otherwise later
    // positions would shift.
    ASSERT_EQ(uhr.anker().size(), 10001U);
    EXPECT_EQ(uhr.anker().front(), (AnkunftsUhr::Anker{100010, 10001.0}));
    EXPECT_EQ(uhr.anker().back(), (AnkunftsUhr::Anker{200010, 20001.0}));
    EXPECT_EQ(uhr.gesamt(), 200010);
    // Before the oldest anchor left, the oldest kept one answers.
    EXPECT_EQ(uhr.zeit(5), 10001.0);
}

TEST(GleichmaessigeAuswahlTest, SpreadsPicksEvenlyAndEndsWithTheLast) {
    const Werte zehn{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    struct Fall {
        Werte werte;
        std::int64_t n;
        Werte erwartet;
    };
    // The expected picks fit a simple rule: pick k of n is the value at place k * size / n,
    // rounded up. For ten values and n = 3 that is 3.3, 6.7 and 10, so places 4, 7 and 10. With n
    // above the size values repeat, and n of zero or less picks nothing.
    const std::vector<Fall> faelle = {
        {zehn, 3, {4, 7, 10}},
        {zehn, 10, zehn},
        {zehn, 1, {10}},
        {zehn, 0, {}},
        {zehn, -2, {}},
        {{}, 3, {}},
        {{7, 8}, 5, {7, 7, 8, 8, 8}},
        {{5, 6, 7}, 2, {6, 7}},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.n);
        EXPECT_EQ(gleichmaessigeAuswahl(fall.werte, fall.n), fall.erwartet);
    }
}

}  // namespace
}  // namespace tessora
