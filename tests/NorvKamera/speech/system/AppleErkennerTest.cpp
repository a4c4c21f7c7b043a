// The system recogniser on a scripted analyser: start failures and texts, feeding in portions,
// turning results into recognitions (word joining, times, arrival, confidence) and stopping.
#include "NorvKamera/speech/AppleErkenner.h"

#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "WaitUntil.h"
#include "SkriptAnalyse.h"

namespace tessora {
namespace {

using namespace std::chrono_literals;
using Fall = BausteinZustand::Fall;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A block under test with its surroundings: a clock moved by hand and an analyser that tests
// script before the start and question afterwards. The block sees later advances of the clock, so
// the Aufbau has to outlive it; the tests declare it first for that reason.
struct Aufbau {
    base::ManualClock uhr;
    std::shared_ptr<test::SkriptAnalyse> analyse = std::make_shared<test::SkriptAnalyse>();

    std::shared_ptr<AppleErkenner> erkenner(const std::string& art = "apple-sprache",
                                            std::optional<std::string> locale = "en-US") {
        // A copy of the pointer goes into the factory, which therefore does not depend on this
        // object and hands out the same analyser whatever it is asked for.
        auto ziel = analyse;
        return AppleErkenner::erstelle(
            "sys", art, "en", std::move(locale),
            [ziel](const std::string&) -> std::shared_ptr<Sprachanalyse> { return ziel; }, uhr,
            nullptr);  // no reservation step: the reservation's tests cover it
    }
    // Compares the kind of state only, not its reason. After 10 s it gives false, so the caller's
    // assertion ends the test instead of hanging.
    static bool warte(const AppleErkenner& block, Fall fall) {
        return test::waitUntil([&] { return block.zustand().fall == fall; }, 10s);
    }
};

AnalyseLauf lauf(std::string text, double von, double bis, std::optional<double> s = {}) {
    return AnalyseLauf{std::move(text), von, bis, s};
}

// The kind picks the first word of the name and the locale follows it. Without a locale the
// language code "en" takes its place.
TEST(AppleErkennerTest, KennungAndLocale) {
    Aufbau aufbau;
    EXPECT_EQ(aufbau.erkenner("apple-sprache")->kennung(), "Systemerkennung en-US");
    EXPECT_EQ(aufbau.erkenner("apple-diktat", "en-GB")->kennung(), "Systemdiktat en-GB");
    const auto ohne = aufbau.erkenner("apple-diktat", std::nullopt);
    EXPECT_EQ(ohne->locale(), "en");
    EXPECT_EQ(ohne->kennung(), "Systemdiktat en");
}

TEST(AppleErkennerTest, StartFailures) {
    struct Fehlerfall {
        std::string art;
        // Breaks one property of a script that would otherwise start, so each row reaches exactly
        // one failure.
        std::function<void(test::SkriptAnalyse&)> richte;
        std::string text;
    };
    const Fehlerfall faelle[] = {
        {"apple-sprache", [](auto& a) { a.modulDa = false; }, "Systemerkennung nicht verfügbar"},
        {"apple-sprache", [](auto& a) { a.locales.clear(); }, "Systemerkennung kann en-US nicht"},
        {"apple-diktat", [](auto& a) { a.locales.clear(); }, "Systemdiktat kann en-US nicht"},
        {"apple-sprache", [](auto& a) { a.stand = "supported"; },
         "Sprachmodell en-US nicht installiert (supported)"},
        {"apple-diktat", [](auto& a) { a.format.reset(); }, "kein Tonformat"},
        {"apple-sprache", [](auto& a) { a.ladeFehler = "Sprachmodell en-US nicht ladbar"; },
         "Sprachmodell en-US nicht ladbar"},
    };
    for (const Fehlerfall& fall : faelle) {
        Aufbau aufbau;
        fall.richte(*aufbau.analyse);
        const auto block = aufbau.erkenner(fall.art);
        // Even a start that is bound to fail returns success here; the failure arrives later as a
        // state with its reason.
        ASSERT_TRUE(block->starte());
        ASSERT_TRUE(Aufbau::warte(*block, Fall::ausgefallen)) << fall.text;
        EXPECT_EQ(block->zustand().grund, fall.text);
        EXPECT_FALSE(aufbau.analyse->gestartet());
    }
}

// Small feeds are gathered until at least 1600 samples are there, and then everything gathered
// goes out as one input. 1000 samples wait, and 1000 more make an input of 2000; after that 100
// wait and 1700 more make one of 1800.
TEST(AppleErkennerTest, FeedsInPortionsOnlyWhileRunning) {
    Aufbau aufbau;
    const auto block = aufbau.erkenner();
    const std::vector<float> eins(1000, 0.5f);
    block->fuettere(eins.data(), 1000, 1.0);  // before the analyser runs: dropped, counts nowhere
    ASSERT_TRUE(block->starte());
    ASSERT_TRUE(Aufbau::warte(*block, Fall::bereit));
    EXPECT_TRUE(aufbau.analyse->gestartet());

    block->fuettere(eins.data(), 1000, 2.0);
    EXPECT_TRUE(aufbau.analyse->eingaben().empty());
    block->fuettere(eins.data(), 1000, 2.1);  // 2000 gathered: out at once
    const std::vector<float> gross(1700, -1.0f);
    block->fuettere(eins.data(), 100, 2.2);
    block->fuettere(gross.data(), 1700, 2.3);  // 1,600 or more: out with what was gathered
    auto eingaben = aufbau.analyse->eingaben();
    ASSERT_EQ(eingaben.size(), 2u);
    // Positions count from the first sample accepted after the start. The 1000 samples dropped
    // earlier leave no gap, so the inputs begin at 0 and 2000.
    EXPECT_EQ(eingaben[0].start, 0);
    EXPECT_EQ(eingaben[0].i.size(), 2000u);
    // Samples become 16-bit integers scaled by 32768: 0.5 gives 16384, and -1.0 gives -32768, the
    // lowest value of the type.
    EXPECT_EQ(eingaben[0].i.front(), 16384);
    EXPECT_EQ(eingaben[1].start, 2000);
    EXPECT_EQ(eingaben[1].i.size(), 1800u);
    EXPECT_EQ(eingaben[1].i.back(), -32768);

    block->stoppe();
    EXPECT_EQ(block->zustand().fall, Fall::gestoppt);
    // 1700 samples would be enough for an input of their own, so an unchanged count shows that the
    // stopped block refuses them.
    block->fuettere(gross.data(), 1700, 3.0);
    EXPECT_EQ(aufbau.analyse->eingaben().size(), 2u);
    // The analyser is finalised some time after stoppe has returned, hence the wait.
    EXPECT_TRUE(test::waitUntil([&] { return aufbau.analyse->finalisiert(); }, 10s));
}

TEST(AppleErkennerTest, ResultsReachOnErkennung) {
    Aufbau aufbau;
    const auto block = aufbau.erkenner();
    // Results are delivered away from the test's thread, so the list is guarded on both sides.
    std::mutex sperre;
    std::vector<Erkennung> gesehen;
    block->setOnErkennung([&](const Erkennung& e) {
        const std::lock_guard lock(sperre);
        gesehen.push_back(e);
    });
    ASSERT_TRUE(block->starte());
    ASSERT_TRUE(Aufbau::warte(*block, Fall::bereit));
    aufbau.analyse->liefere({{lauf("hello", 0.1, 0.4)}, 0.1, 0.4, false});
    aufbau.analyse->liefere({{lauf("  ", 0.4, 0.5)}, 0.4, 0.5, false});  // nothing to report
    aufbau.analyse->liefere({{lauf("hello", 0.1, 0.4, 0.9), lauf(" world", 0.5, 0.9, 0.7)}, 0.1, 0.9, true});
    // Three results go in but two are counted: the blank one uses up no number, and the final one
    // therefore carries n = 2.
    ASSERT_TRUE(test::waitUntil([&] { return block->gemeldet() == 2; }, 10s));
    block->stoppe();
    const std::lock_guard lock(sperre);
    ASSERT_EQ(gesehen.size(), 2u);
    EXPECT_EQ(gesehen[0].n, 1);
    EXPECT_FALSE(gesehen[0].final);
    EXPECT_EQ(gesehen[1].n, 2);
    EXPECT_TRUE(gesehen[1].final);
    EXPECT_EQ(gesehen[1].text(), "hello world");
    // The mean of the two words: (0.9 + 0.7) / 2 = 0.8.
    EXPECT_DOUBLE_EQ(*gesehen[1].sicherheit, 0.8);
}

// A run joins the word before it unless it begins with white space, and punctuation joins even
// then. Calling baue directly needs neither a start nor an analyser that delivers.
TEST(AppleErkennerTest, BuildsWordsFromRuns) {
    struct Wortfall {
        std::string name;
        std::vector<AnalyseLauf> laeufe;
        std::vector<ErkanntesWort> woerter;  // empty: nothing reported
    };
    // In "joined runs" the comma is added to the text, but the word still ends at 0.4, where its
    // letters end, and not at 0.5. Its confidence is the lowest of the parts, 0.6, not their mean.
    // Leading punctuation does count for the start: "¿qué" begins at 0, with the mark.
    const Wortfall faelle[] = {
        {"no time ranges", {AnalyseLauf{"hello", {}, {}, {}}}, {}},
        {"white space only", {lauf(" \t ", 0, 1)}, {}},
        {"joined runs", {lauf("Hal", 0, 0.2, 0.9), lauf("lo", 0.2, 0.4, 0.6), lauf(",", 0.4, 0.5, 0.8)},
         {{"Hallo,", 0, 0.4, 0, 0.6}}},
        {"a spaced letter is a word", {lauf("ja", 0, 0.2), lauf(" a", 0.3, 0.4)},
         {{"ja", 0, 0.2, 0, {}}, {"a", 0.3, 0.4, 0, {}}}},
        // Trimming takes blanks and tabs only, while a line end still starts a word.
        {"line end starts a word", {lauf("ja", 0, 0.2), lauf("\nnein", 0.3, 0.4)},
         {{"ja", 0, 0.2, 0, {}}, {"\nnein", 0.3, 0.4, 0, {}}}},
        {"punctuation never starts a word", {lauf("ja", 0, 0.2), lauf(" .", 0.3, 0.4)},
         {{"ja.", 0, 0.2, 0, {}}}},
        {"punctuation first", {lauf("¿", 0, 0.1), lauf("qué", 0.1, 0.3)},
         {{"¿qué", 0, 0.3, 0, {}}}},
    };
    for (const Wortfall& fall : faelle) {
        Aufbau aufbau;
        const auto block = aufbau.erkenner();
        const auto erkennung = block->baue({fall.laeufe, 0, 1, true});
        if (fall.woerter.empty()) {
            EXPECT_FALSE(erkennung) << fall.name;
            EXPECT_EQ(block->gemeldet(), 0) << fall.name;
            continue;
        }
        ASSERT_TRUE(erkennung) << fall.name;
        EXPECT_EQ(block->gemeldet(), 1) << fall.name;  // counted without onErkennung
        ASSERT_EQ(erkennung->woerter.size(), fall.woerter.size()) << fall.name;
        for (std::size_t i = 0; i < fall.woerter.size(); ++i) {
            EXPECT_EQ(erkennung->woerter[i].w, fall.woerter[i].w) << fall.name;
            EXPECT_DOUBLE_EQ(erkennung->woerter[i].a, fall.woerter[i].a) << fall.name;
            EXPECT_DOUBLE_EQ(erkennung->woerter[i].e, fall.woerter[i].e) << fall.name;
            // Compared as optionals, so a word without a confidence must stay without one and not
            // turn into 0.
            EXPECT_EQ(erkennung->woerter[i].s, fall.woerter[i].s) << fall.name;
        }
    }
}

// The arrival of a word is the time stamp of the feed that held its end. 0.05 s lies in the first
// feed, stamped 100.0, and 0.15 s in the second, stamped 100.1.
TEST(AppleErkennerTest, TimesArrivalAndConfidence) {
    Aufbau aufbau;
    const auto block = aufbau.erkenner();
    ASSERT_TRUE(block->starte());
    ASSERT_TRUE(Aufbau::warte(*block, Fall::bereit));
    const std::vector<float> stille(1600, 0.0f);
    block->fuettere(stille.data(), 1600, 100.0);  // samples 0…1599
    block->fuettere(stille.data(), 1600, 100.1);  // samples 1600…3199
    aufbau.uhr.advance(0.5);                       // now: 100.5

    // Non-finite range: bis and seg from the words; arrival of the last word's end.
    auto e = block->baue({{lauf("a", 0.01, 0.05, 0.5), lauf(" b", 0.12, 0.15)}, nan, INFINITY, true});
    ASSERT_TRUE(e);
    EXPECT_DOUBLE_EQ(e->bis, 0.15);
    EXPECT_DOUBLE_EQ(e->seg, 0.01);
    EXPECT_DOUBLE_EQ(e->woerter[0].eu, 100.0);
    EXPECT_DOUBLE_EQ(e->woerter[1].eu, 100.1);
    // The clock's now less the arrival of the end of the recognition: 100.5 - 100.1 = 0.4.
    EXPECT_NEAR(e->rechenS, 0.4, 1e-9);
    // Only words that have a confidence enter the mean; "b" has none, so the 0.5 of "a" stands
    // alone.
    EXPECT_DOUBLE_EQ(*e->sicherheit, 0.5);
    EXPECT_DOUBLE_EQ(e->t, 100.5);

    // A word end that is no stream index arrived now; bis likewise gives rechenS 0.
    e = block->baue({{lauf("a", 0, nan), lauf(" b", 0.1, 1e300)}, 0, 1e300, false});
    ASSERT_TRUE(e);
    EXPECT_DOUBLE_EQ(e->woerter[0].eu, 100.5);
    EXPECT_DOUBLE_EQ(e->woerter[1].eu, 100.5);
    EXPECT_EQ(e->rechenS, 0);
    // With no confidence on any word the recognition has none either.
    EXPECT_FALSE(e->sicherheit);
    EXPECT_EQ(e->n, 2);
    block->stoppe();
}

TEST(AppleErkennerTest, ArrivalAfterNowGivesNoComputeTime) {
    Aufbau aufbau;
    const auto block = aufbau.erkenner();
    ASSERT_TRUE(block->starte());
    ASSERT_TRUE(Aufbau::warte(*block, Fall::bereit));
    const std::vector<float> stille(1600, 0.0f);
    block->fuettere(stille.data(), 1600, 200.0);  // stamped after the clock's now (100)
    const auto e = block->baue({{lauf("a", 0, 0.05)}, 0, 0.05, true});
    ASSERT_TRUE(e);
    // The plain difference would be 100 - 200 = -100; a negative time is raised to 0.
    EXPECT_EQ(e->rechenS, 0);
    block->stoppe();
}

TEST(AppleErkennerTest, StopWhileCheckingAssetsStaysStopped) {
    Aufbau aufbau;
    aufbau.analyse->stand = "supported";  // the check would fail
    std::shared_ptr<AppleErkenner> block = aufbau.erkenner();
    std::weak_ptr<AppleErkenner> schwach = block;
    // Stops the block from inside its own status check, the moment between starting and the
    // verdict. The weak pointer keeps the script from holding the block alive.
    aufbau.analyse->beimStatus = [schwach] {
        if (auto b = schwach.lock()) b->stoppe();
    };
    ASSERT_TRUE(block->starte());
    ASSERT_TRUE(Aufbau::warte(*block, Fall::gestoppt));
    std::this_thread::sleep_for(20ms);  // give a late failure the chance to show
    EXPECT_EQ(block->zustand().fall, Fall::gestoppt);
    // The stop also has to keep the start from going on to run the analyser.
    EXPECT_FALSE(aufbau.analyse->gestartet());
}

}  // namespace
}  // namespace tessora
