// The system translator on the scripted service: the start (pair check, session, warm-up,
// readiness), the two queues and their order, deadlines, empty translations, stoppe, and the
// spread of arrival times over the target words.

#include "NorvKamera/speech/AppleUebersetzer.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SkriptUebersetzungsdienst.h"
#include "WaitUntil.h"
#include "base/HostClock.h"
#include "base/Log.h"

namespace tessora {
namespace {

using namespace std::chrono_literals;
using Status = Uebersetzungsdienst::Status;

// Drives the translator block against a scripted service whose replies can be held back and
// released, and records what the block reports in one ordered list. Recognitions built here carry
// arrival times 10, 11, 12 and so on, plus 0.25 s of computing time, so expected timings can be
// worked out by hand. The block works through its jobs in the background, so tests wait for a
// state or a number of entries before comparing. Time is a manual clock that the tests advance
// themselves, which makes deadlines and measured durations exact.
Erkennung erkennung(std::vector<std::string> woerter, bool final = true) {
    Erkennung ergebnis;
    ergebnis.final = final;
    ergebnis.rechenS = 0.25;
    double eu = 10;
    for (std::string& wort : woerter) ergebnis.woerter.push_back({std::move(wort), 0, 0, eu++, {}});
    return ergebnis;
}

// What the block reported, in order, with the thread it came on.
struct Protokoll {
    // Guards the lists below, which callbacks fill while the test thread waits. Tests read the
    // lists directly only after waiting for the matching entries or after the block is released.
    std::mutex sperre;
    std::vector<UebersetztesStueck> stuecke;
    std::vector<SatzErgebnis> enden;
    std::vector<std::string> reihenfolge;  // "stueck 3", "ende 3", "ganz Text: …"
    std::vector<BausteinZustand> zustaende;

    // Takes the lock itself, so a caller must not already hold it; std::mutex is not recursive.
    void merke(std::string was) {
        const std::lock_guard lock(sperre);
        reihenfolge.push_back(std::move(was));
    }
    // The returned callback keeps a pointer to this record, which must therefore outlive the
    // block. A missing translation is noted as "-", which keeps it distinct from an empty text.
    UebersetzenBaustein::Antwort antwort(std::string text) {
        return [this, text](std::optional<std::string> uebersetzt) {
            merke("ganz " + text + ": " + uebersetzt.value_or("-"));
        };
    }
    // Returns a copy made under the lock, so the caller can compare it while further entries
    // arrive.
    std::vector<std::string> alle() {
        const std::lock_guard lock(sperre);
        return reihenfolge;
    }
};

// The block receives the address of uhr and callbacks that capture the fixture. Each test
// therefore holds its block in a local variable, which is released before these members are
// destroyed.
class AppleUebersetzerTest : public ::testing::Test {
protected:
    std::shared_ptr<AppleUebersetzer> baue() {
        // The plain language codes come first, then the pair the service is asked for, which shows
        // up there as "en-US→es".
        auto block = AppleUebersetzer::erstelle("uebersetzer", "en", "es", "en-US", "es",
                                                "Systemübersetzung en→es", dienst, &uhr);
        block->setOnZustand([this](const BausteinZustand& zustand) {
            const std::lock_guard lock(protokoll.sperre);
            protokoll.zustaende.push_back(zustand);
        });
        // Both lists are filled under one lock, so whoever sees the "stueck" entry in the order
        // also finds the piece itself.
        block->setOnStueck([this](const UebersetztesStueck& stueck) {
            const std::lock_guard lock(protokoll.sperre);
            protokoll.stuecke.push_back(stueck);
            protokoll.reihenfolge.push_back("stueck " + std::to_string(stueck.satz));
        });
        block->setOnSatzEnde([this](const SatzErgebnis& ende) {
            const std::lock_guard lock(protokoll.sperre);
            protokoll.enden.push_back(ende);
            protokoll.reihenfolge.push_back("ende " + std::to_string(ende.satz));
        });
        return block;
    }

    // Compares only the kind of state; the reason text of a failure is checked separately.
    bool wird(const std::shared_ptr<AppleUebersetzer>& block, BausteinZustand::Fall fall) {
        return test::waitUntil([&] { return block->zustand().fall == fall; }, 20s);
    }
    // Waits for at least this many entries. The tests then compare the whole list, so a surplus
    // entry that has already arrived fails them.
    bool gemeldet(std::size_t eintraege) {
        return test::waitUntil([&] { return protokoll.alle().size() >= eintraege; }, 20s);
    }

    base::ManualClock uhr;
    std::shared_ptr<test::SkriptUebersetzungsdienst> dienst =
        std::make_shared<test::SkriptUebersetzungsdienst>();
    Protokoll protokoll;
};

TEST_F(AppleUebersetzerTest, StartChecksThePairOpensASessionAndWarmsUp) {
    base::LogCapture capture;
    auto block = baue();
    EXPECT_EQ(block->kennung(), "Systemübersetzung en→es");
    ASSERT_TRUE(block->starte());
    ASSERT_TRUE(wird(block, BausteinZustand::Fall::bereit));
    EXPECT_EQ(dienst->paare(), std::vector<std::string>{"en-US→es"});
    EXPECT_EQ(dienst->texte(), std::vector<std::string>{"This is a test."});
    const std::vector<std::string> zeilen = capture.lines();
    // The clock was not advanced during the start, hence exactly 0.0 s.
    EXPECT_NE(std::find(zeilen.begin(), zeilen.end(),
                        "notice zudadavizer uebersetzer: bereit nach 0.0 s "
                        "(Systemübersetzung en→es)"),
              zeilen.end());
    block->stoppe();

    // A German source warms up in German.
    auto deutsch = AppleUebersetzer::erstelle("de", "de", "en", "de", "en", "k", dienst, &uhr);
    ASSERT_TRUE(deutsch->starte());
    ASSERT_TRUE(wird(deutsch, BausteinZustand::Fall::bereit));
    EXPECT_EQ(dienst->texte().back(), "Das ist ein Test.");
    deutsch->stoppe();
}

TEST_F(AppleUebersetzerTest, FailedStartsEndAusgefallenWithTheirText) {
    struct Fall {
        const char* name;
        Status status;
        std::optional<std::string> sitzungsFehler;
        bool probeScheitert;
        std::string grund;
    };
    // Only an installed pair gets past the check; a merely supported one fails like an unsupported
    // one. A session error is passed on word for word, while a failed warm-up gets a fixed text.
    const std::vector<Fall> faelle = {
        {"unsupported pair", Status::unsupported, {}, false,
         "Sprachpaket en-US→es nicht installiert (unsupported)"},
        {"supported pair", Status::supported, {}, false,
         "Sprachpaket en-US→es nicht installiert (supported)"},
        {"session", Status::installed, "Stufe lt-proc nicht ausführbar", false,
         "Stufe lt-proc nicht ausführbar"},
        {"warm-up", Status::installed, {}, true, "Übersetzung gescheitert"},
    };
    // The cases share one service. Status and session error are set anew each round, but the
    // failing warm-up answer stays in place, so that case has to come last.
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        dienst->pairStatus = fall.status;
        dienst->sitzungsFehler = fall.sitzungsFehler;
        if (fall.probeScheitert) dienst->antworten["This is a test."] = std::nullopt;
        auto block = baue();
        // The start itself succeeds even in these cases; the failure arrives later as a state.
        ASSERT_TRUE(block->starte());
        ASSERT_TRUE(wird(block, BausteinZustand::Fall::ausgefallen));
        EXPECT_EQ(block->zustand().grund, fall.grund);
    }
}

TEST_F(AppleUebersetzerTest, FinalRecognitionQueuedBeforeReadinessIsTranslatedOnceReady) {
    // Holding the service before the start keeps the warm-up pending, so the jobs below are queued
    // while the block is still starting.
    dienst->halte();
    dienst->antworten["I am here"] = "Estoy aquí";
    auto block = baue();
    ASSERT_TRUE(block->starte());
    // Partial results and final ones without words are no jobs.
    block->nimm(erkennung({"I", "am"}, false), 6);
    block->nimm(erkennung({}), 6);
    block->nimm(erkennung({"I", "am", "here"}), 7);
    EXPECT_EQ(block->zustand().fall, BausteinZustand::Fall::startet);
    // This half second passes while the job waits. The expected mtMs of 0 shows that waiting for
    // readiness does not count as translation time.
    uhr.advance(0.5);
    dienst->oeffne();
    ASSERT_TRUE(gemeldet(2));
    EXPECT_EQ(protokoll.alle(), (std::vector<std::string>{"stueck 7", "ende 7"}));
    EXPECT_EQ(dienst->texte(), (std::vector<std::string>{"This is a test.", "I am here"}));

    const UebersetztesStueck& stueck = protokoll.stuecke.front();
    EXPECT_EQ(stueck.woerter, (std::vector<std::string>{"Estoy", "aquí"}));
    EXPECT_TRUE(stueck.letztes);
    // The three words arrived at 10, 11 and 12, and the piece carries the last of these. The 0.25
    // s of computing time becomes 250 ms.
    EXPECT_EQ(stueck.quelleEU, 12.0);
    EXPECT_EQ(stueck.asrMs, 250.0);
    EXPECT_EQ(stueck.mtMs, 0.0);
    const SatzErgebnis& ende = protokoll.enden.front();
    EXPECT_EQ(ende.quelle, "I am here");
    EXPECT_EQ(ende.ziel, "Estoy aquí");
    // Two target words share three source words: the first is complete with source word 2 (11),
    // the second with source word 3 (12).
    EXPECT_EQ(ende.diagEU, (std::vector<double>{11, 12}));
    block->stoppe();
}

TEST_F(AppleUebersetzerTest, SentenceEndsGoBeforeWholeSentencesAndLateOnesAreNotTranslated) {
    auto block = baue();
    ASSERT_TRUE(block->starte());
    ASSERT_TRUE(wird(block, BausteinZustand::Fall::bereit));
    // Held only after readiness, so the warm-up is already through and "eins" is the first text to
    // get stuck.
    dienst->halte();
    // Deadlines are absolute times on the manual clock. After the advance by 2 s, "spaet" (1 s)
    // has expired, while "zwei" still has 58 s left.
    const double jetzt = uhr.monotonicSeconds();
    block->uebersetzeSatz("eins", jetzt + 60, protokoll.antwort("eins"));
    // Warm-up plus "eins" make two texts. Without this wait "eins" might still be queued, and the
    // sentence end "drei" could overtake it.
    ASSERT_TRUE(test::waitUntil([&] { return dienst->texte().size() == 2; }, 20s));
    // While "eins" is being translated: a whole sentence, a late one, then a sentence end.
    block->uebersetzeSatz("zwei", jetzt + 60, protokoll.antwort("zwei"));
    block->uebersetzeSatz("spaet", jetzt + 1, protokoll.antwort("spaet"));
    block->nimm(erkennung({"drei"}), 3);
    uhr.advance(2);
    dienst->oeffne();
    ASSERT_TRUE(gemeldet(5));
    EXPECT_EQ(protokoll.alle(), (std::vector<std::string>{"ganz eins: [eins]", "stueck 3",
                                                          "ende 3", "ganz zwei: [zwei]",
                                                          "ganz spaet: -"}));
    // "spaet" is absent here: it was answered without a translation and never reached the service.
    EXPECT_EQ(dienst->texte(),
              (std::vector<std::string>{"This is a test.", "eins", "drei", "zwei"}));
    block->stoppe();
}

TEST_F(AppleUebersetzerTest, EmptyOrFailedTranslationGivesOnlyAnEmptySentenceEnd) {
    // A translation of nothing but whitespace counts as empty, so no piece is reported for it.
    dienst->antworten["leer"] = " \t\n ";
    dienst->antworten["kaputt"] = std::nullopt;
    auto block = baue();
    ASSERT_TRUE(block->starte());
    block->nimm(erkennung({"leer"}), 1);
    block->nimm(erkennung({"kaputt"}), 2);
    block->uebersetzeSatz("kaputt", uhr.monotonicSeconds() + 60, protokoll.antwort("kaputt"));
    ASSERT_TRUE(gemeldet(3));
    EXPECT_EQ(protokoll.alle(),
              (std::vector<std::string>{"ende 1", "ende 2", "ganz kaputt: -"}));
    for (const SatzErgebnis& ende : protokoll.enden) {
        EXPECT_EQ(ende.ziel, "");
        EXPECT_TRUE(ende.diagEU.empty());
    }
    // A failed job leaves the block ready, unlike a failed warm-up, which ends in ausgefallen.
    EXPECT_EQ(block->zustand().fall, BausteinZustand::Fall::bereit);
    block->stoppe();
}

TEST_F(AppleUebersetzerTest, StoppeAnswersWaitingSentencesAndDropsEverythingAfter) {
    dienst->halte();
    auto block = baue();
    ASSERT_TRUE(block->starte());
    block->uebersetzeSatz("eins", uhr.monotonicSeconds() + 60, protokoll.antwort("eins"));
    block->uebersetzeSatz("zwei", uhr.monotonicSeconds() + 60, protokoll.antwort("zwei"));
    block->nimm(erkennung({"drei"}), 3);
    // Makes sure stoppe meets a warm-up that is already in the service, with all three jobs still
    // queued.
    ASSERT_TRUE(test::waitUntil([&] { return dienst->texte().size() == 1; }, 20s));
    block->stoppe();
    // Both answered at once, on this thread; the sentence end is dropped unreported.
    EXPECT_EQ(protokoll.alle(), (std::vector<std::string>{"ganz eins: -", "ganz zwei: -"}));
    EXPECT_EQ(block->zustand(), BausteinZustand::gestoppt());

    block->uebersetzeSatz("vier", uhr.monotonicSeconds() + 60, protokoll.antwort("vier"));
    // Checked without waiting, because a stopped block answers within the call itself.
    EXPECT_EQ(protokoll.alle().back(), "ganz vier: -");
    block->nimm(erkennung({"fuenf"}), 5);
    dienst->oeffne();
    // Opened: the warm-up ends, and nothing queued before or after stoppe is translated.
    block.reset();
    EXPECT_EQ(dienst->texte(), std::vector<std::string>{"This is a test."});
    // Two answers from stoppe and one for "vier"; neither "drei" nor "fuenf" left an entry.
    EXPECT_EQ(protokoll.alle().size(), 3u);
    // The warm-up finishing after stoppe must not report bereit any more.
    EXPECT_EQ(protokoll.zustaende, std::vector<BausteinZustand>{BausteinZustand::gestoppt()});
}

TEST(AppleUebersetzerVerteilung, ArrivalOfSourceWordsIsSpreadOverTheTargetWords) {
    struct Fall {
        std::size_t quelle;
        std::size_t ziel;
        std::vector<double> eu;
    };
    // Target word i of m takes the arrival of source word i·n/m, rounded up. For 4 → 5 this gives
    // 0.8, 1.6, 2.4, 3.2 and 4, so words 1, 2, 3, 4, 4. If either side is empty, so is the result.
    const std::vector<Fall> faelle = {
        {3, 1, {3}}, {3, 3, {1, 2, 3}}, {2, 4, {1, 1, 2, 2}}, {4, 5, {1, 2, 3, 4, 4}},
        {3, 0, {}}, {0, 2, {}},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(std::to_string(fall.quelle) + " → " + std::to_string(fall.ziel));
        std::vector<ErkanntesWort> woerter;
        // Each word's arrival time equals its position, so the expected lists read directly as
        // source word numbers.
        for (std::size_t i = 1; i <= fall.quelle; ++i)
            woerter.push_back({"w", 0, 0, static_cast<double>(i), {}});
        EXPECT_EQ(AppleUebersetzer::verteileAnkunft(woerter, fall.ziel), fall.eu);
    }
}

}  // namespace
}  // namespace tessora
