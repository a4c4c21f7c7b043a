/*
 * Drives the controller that decides when an interpreter run starts, restarts, switches direction,
 * moves up or stops. The fixture surrounds it with test doubles: buch records the calls a run
 * receives, uhr holds delayed work until a test advances it, pruefer answers the checks for
 * platform data and dialog replaces the save dialog. A test changes settings or packs, calls
 * abgleichen and compares the recorded calls and the published state. Check results arrive in a
 * later turn of the main queue, so tests that need them pump until they are there. The last part
 * covers the report export and a real interpreter behind the controller.
 */
#include "NorvKamera/interpreter/ZudadavizerSteuerung.h"

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <ostream>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/interpreter/HelferOrte.h"
#include "NorvKamera/interpreter/Zudadavizer.h"
#include "support/interpreter/SteuerungsProbe.h"
#include "TestVerzeichnis.h"
#include "base/Files.h"
#include "base/Log.h"
#include "base/MainQueue.h"
#include "base/QtTestApp.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;
using Art = ZudadavizerLage::Art;
using Stand = AppleSprachdaten::Stand;
using Liste = std::vector<std::string>;

// Seconds that a restart or a switch waits in these tests.
// ABurstOfCallsRestartsOnceWithTheLastChoice steps the clock to just below this value and then
// onto it.
constexpr double verzoegerung = 0.8;

}  // namespace

// Stands outside the unnamed namespace because GoogleTest finds it through argument-dependent
// lookup, which searches the namespace of ZudadavizerLage itself. Inside the unnamed one it would
// be passed over, and failures would not show a readable state. A direction that is not set prints
// as "-".
void PrintTo(const ZudadavizerLage& lage, std::ostream* out) {
    *out << lage.textText().toStdString() << "[" << static_cast<int>(lage.art) << " "
         << lage.hoeren.value_or("-") << " " << lage.sprechen.value_or("-") << " "
         << lage.fehlt.size() << "]";
}

namespace {

// With all packs installed this choice hears en-de and speaks de-en. Tests change single fields of
// a fresh copy, so a difference in the recorded calls can be traced to its cause.
ZudadavizerEinstellungen basis() { return test::testEinstellungen(); }

// Tests change pakete after the controller was built and the controller sees it, so it refers to
// the fixture's object and must not outlive it. Members are destroyed in reverse order, which is
// why steuerung is declared after pakete and the doubles.
class ZudadavizerSteuerungTest : public ::testing::Test {
protected:
    ZudadavizerSteuerungTest() {
        // Comes first because the controller is a QObject and check results need a running event
        // loop to arrive.
        test::qtTestApp();
        pakete.verzeichnis = test::testVerzeichnis();
        pakete.ablage.ordner = "/ablage";
        test::installiereAlle(pakete);
        // Two clocks are handed over. warte gets the delays from uhr, which a test moves with
        // vergeht; the service called uhr gets wand, the wall time used for the name of the
        // report.
        ZudadavizerSteuerung::Dienste dienste;
        dienste.lauf = test::probeFabrik(buch);
        dienste.warte = uhr.warten();
        dienste.uhr = wand;
        dienste.dialog = dialog;
        // A folder that holds no helpers, so a run in these tests reports aurello, lingrel and
        // vocelle as missing and starts all the same.
        dienste.helfer = "/nirgends/helfer";
        dienste.kennzeichenPfad = "/share/LABEL_AI_black.png";
        steuerung = std::make_unique<ZudadavizerSteuerung>(pakete, std::move(dienste));
        // Replaced before the first abgleichen, so that no check of a test reaches the
        // controller's own checker.
        steuerung->applePruefer = pruefer.pruefer();
        steuerung->namenslexikon = nullptr;
        steuerung->onLauf = [this] { ++laeufe; };
        // Counts the finished rounds of checks. With nachPruefungGleicheAb set it also closes the
        // loop: the result leads to another abgleichen with the last settings, so a run can start
        // without a further call by the test. Tests that count rounds or call abgleichen
        // themselves leave it off.
        steuerung->nachPruefung = [this] {
            ++pruefungen;
            if (nachPruefungGleicheAb) abgleichen(letzte, verzoegerung);
        };
    }

    // Stores the settings before calling the controller, so a callback that fires during the call
    // already finds them in letzte.
    void abgleichen(const ZudadavizerEinstellungen& e, double wartezeit = verzoegerung) {
        letzte = e;
        steuerung->abgleichen(e, nullptr, nullptr, wartezeit);
    }

    // Starts on the base choice; the first start never waits.
    void starte(const ZudadavizerEinstellungen& e = basis()) {
        // The ASSERTs leave only this helper when they fail; the calling test goes on.
        abgleichen(e);
        // A run gets its terms before it starts, and the number tells which run was meant, counted
        // from 1. nimm() also empties the book, so what a test reads later stems from its own
        // steps.
        ASSERT_EQ(buch->nimm(), (Liste{"begriffe 1", "starte 1"}));
        ASSERT_EQ(uhr.wartend(), 0U);
        ASSERT_EQ(steuerung->lage().art, Art::laeuft);
    }

    // Compares the whole message, so a line logged twice counts 2 and one with another ending
    // counts 0.
    int zeilen(const std::string& text) const {
        int anzahl = 0;
        for (const base::LogEntry& eintrag : capture.entries())
            if (eintrag.message == text) ++anzahl;
        return anzahl;
    }

    // Declared first and so destroyed last: it also catches what the other members log while they
    // are built and torn down.
    base::LogCapture capture;
    Sprachpakete pakete;
    std::shared_ptr<test::LaufBuch> buch = std::make_shared<test::LaufBuch>();
    test::HandUhr uhr;
    std::shared_ptr<base::ManualClock> wand = std::make_shared<base::ManualClock>();
    test::ProbePruefer pruefer;
    std::shared_ptr<test::ProbeDialog> dialog = std::make_shared<test::ProbeDialog>();
    std::unique_ptr<ZudadavizerSteuerung> steuerung;
    // The settings of the latest abgleichen, used again by nachPruefung.
    ZudadavizerEinstellungen letzte;
    bool nachPruefungGleicheAb = false;
    int laeufe = 0;
    int pruefungen = 0;
};

// Splits the effect of a change into what happens at once and what happens after the delay. Levels
// and stops do not wait; restarts, switches and moving up do. A change of eigen or ichSpreche, or
// switching hearing off, is taken over by the running interpreter as "umstellen", while subtitles,
// programs, voices, the foreign language or a new state of the catalogue need a new run.
TEST_F(ZudadavizerSteuerungTest, ChangesWhileRunning) {
    // The old run is stopped before the new one receives its terms, so the two do not overlap.
    const Liste neustart = {"stoppe 1", "begriffe 2", "starte 2"};
    struct Fall {
        const char* name;
        std::function<void(ZudadavizerEinstellungen&, Sprachpakete&)> aendere;
        Liste sofort;
        Liste nachVerzoegerung;
        Art lage = Art::laeuft;
    };
    // The first number behind "pegel" is the level of the others, the second that of the own
    // voice. −40 for the others arrives as −96 while the own voice stays at −15. An own level of 3
    // arrives as −6, so its upper limit lies below the 0 at which the level of the others is
    // capped.
    const Fall faelle[] = {
        {"nichts", [](auto&, auto&) {}, {}, {}},
        // −40 is stored as −33, which mutes
        {"andereDB", [](auto& e, auto&) { e.wahl.andereDB = -40; }, {"pegel -96 -15 1"}, {}},
        {"meineStimmeDB", [](auto& e, auto&) { e.wahl.meineStimmeDB = 3; }, {"pegel -15 -6 1"}, {}},
        {"untertitel", [](auto& e, auto&) { e.wahl.untertitel = true; }, {}, neustart},
        {"programme", [](auto& e, auto&) { e.programme.push_back("pid:7"); }, {}, neustart},
        {"stimmen", [](auto& e, auto&) { e.wahl.stimmen["de"] = "M1"; }, {}, neustart},
        {"fremd", [](auto& e, auto&) { e.wahl.fremd = "fr"; }, {}, neustart},
        {"stand", [](auto&, auto& p) { p.verzeichnis->stand = "2025-04"; }, {}, neustart},
        {"eigen", [](auto& e, auto&) { e.wahl.eigen = "en"; }, {}, {"umstellen 1"}},
        {"ichSpreche", [](auto& e, auto&) { e.wahl.ichSpreche = "en"; }, {}, {"umstellen 1"}},
        {"hoeren aus", [](auto& e, auto&) { e.wahl.hoerenUebersetzt = false; }, {},
         {"umstellen 1"}},
        // a second pair brings more packs, so the channels are also moved up
        {"sprechZiel", [](auto& e, auto&) { e.wahl.sprechZielWahl = "fr"; }, {},
         {"umstellen 1", "rueckeAuf 1"}},
        {"aus", [](auto& e, auto&) { e.wahl.an = false; }, {"stoppe 1"}, {}, Art::aus},
        {"keine Richtung",
         [](auto& e, auto&) {
             e.wahl.hoerenUebersetzt = false;
             e.wahl.sprechenUebersetzt = false;
         },
         {"stoppe 1"}, {}, Art::nichts},
        {"alles eine Sprache",
         [](auto& e, auto&) {
             e.wahl.fremd = "de";
             e.wahl.eigen = "de";
         },
         {"stoppe 1"}, {}, Art::nichts},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        // Each row gets its own book, catalogue and controller. Run numbers therefore begin at 1
        // again, and a change to the catalogue, as in the row "stand", does not reach the next
        // row.
        buch = std::make_shared<test::LaufBuch>();
        pakete.verzeichnis = test::testVerzeichnis();
        ZudadavizerSteuerung::Dienste dienste;
        dienste.lauf = test::probeFabrik(buch);
        dienste.warte = uhr.warten();
        dienste.helfer = "/nirgends/helfer";
        dienste.kennzeichenPfad = "";
        steuerung = std::make_unique<ZudadavizerSteuerung>(pakete, std::move(dienste));
        steuerung->namenslexikon = nullptr;
        laeufe = 0;
        steuerung->onLauf = [this] { ++laeufe; };

        starte();
        EXPECT_EQ(laeufe, 1);
        ZudadavizerEinstellungen e = basis();
        fall.aendere(e, pakete);
        abgleichen(e);
        EXPECT_EQ(buch->nimm(), fall.sofort);
        // Moves the clock by exactly the delay, which is enough for pending work to fall due.
        uhr.vergeht(verzoegerung);
        EXPECT_EQ(buch->nimm(), fall.nachVerzoegerung);
        EXPECT_EQ(steuerung->lage().art, fall.lage);
        // a start, and one more for a restart, a switch or a stop
        const bool gemeldet = !fall.nachVerzoegerung.empty() || fall.lage != Art::laeuft;
        EXPECT_EQ(laeufe, gemeldet ? 2 : 1);
        // Holds for the stopped rows as well, since the report of the last run outlives it.
        EXPECT_EQ(steuerung->berichtMoeglich(), true);
    }
}

// Each call replaces the waiting restart and begins the delay anew. The calls come at 0, 0.3 and
// 0.6 s, so the restart is due at 0.6 + 0.8 = 1.4 s: at 1.39 s the book is still empty, 0.01 s
// later the single restart is there.
TEST_F(ZudadavizerSteuerungTest, ABurstOfCallsRestartsOnceWithTheLastChoice) {
    starte();
    ZudadavizerEinstellungen e = basis();
    e.wahl.untertitel = true;
    abgleichen(e);
    uhr.vergeht(0.3);
    e.programme.push_back("pid:9");
    abgleichen(e);
    uhr.vergeht(0.3);
    e.wahl.stimmen["en"] = "M2";
    abgleichen(e);
    uhr.vergeht(0.79);
    EXPECT_TRUE(buch->nimm().empty());
    uhr.vergeht(0.01);
    EXPECT_EQ(buch->nimm(), (Liste{"stoppe 1", "begriffe 2", "starte 2"}));
    // The voice comes from the third call and the added program from the second, since e gathers
    // the changes and the last call carries all of them.
    EXPECT_EQ(buch->konfigs.back().sprachen.at("en").helferStimme, "M2");
    EXPECT_EQ(buch->konfigs.back().quelle, (Liste{"com.example.meet", "pid:9"}));
    uhr.vergeht(10);
    EXPECT_TRUE(buch->nimm().empty());
    // Three full waits were asked for, yet only two runs were ever built: the first start and this
    // one restart.
    EXPECT_EQ(uhr.verlangt(), (std::vector<double>{0.8, 0.8, 0.8}));
    EXPECT_EQ(buch->erstellt, 2);
}

TEST_F(ZudadavizerSteuerungTest, ASwitchIsDroppedWhenItsRunIsGone) {
    starte();
    ZudadavizerEinstellungen e = basis();
    e.wahl.eigen = "en";
    abgleichen(e);
    // the stop comes at once and cancels the pending switch
    ZudadavizerEinstellungen aus = basis();
    aus.wahl.an = false;
    abgleichen(aus);
    // Had the switch been left waiting, "umstellen 1" would now follow "stoppe 1" in the book and
    // reach a run that has ended.
    uhr.vergeht(verzoegerung);
    EXPECT_EQ(buch->nimm(), (Liste{"stoppe 1"}));
    EXPECT_EQ(steuerung->lage().art, Art::aus);
    EXPECT_EQ(steuerung->zudadavizer(), nullptr);
    // zudadavizer() is the run in progress and is empty after a stop; letzter() keeps the finished
    // one, whose report can still be exported.
    EXPECT_NE(steuerung->letzter(), nullptr);
}

// A delay of 0 bypasses the clock: the calls are in the book right after abgleichen, although uhr
// is never moved, and nothing is left waiting.
TEST_F(ZudadavizerSteuerungTest, AZeroDelaySwitchesAndRestartsAtOnce) {
    starte();
    ZudadavizerEinstellungen e = basis();
    e.wahl.eigen = "en";
    abgleichen(e, 0);
    EXPECT_EQ(buch->nimm(), (Liste{"umstellen 1"}));
    // With eigen = "en" the own language equals the foreign one, so hearing falls away and de-en
    // goes on alone.
    EXPECT_EQ(steuerung->lage(), ZudadavizerLage::laeuft(std::nullopt, "de-en",
                                                         {"aurello", "lingrel", "vocelle"}));
    e.wahl.untertitel = true;
    abgleichen(e, 0);
    EXPECT_EQ(buch->nimm(), (Liste{"stoppe 1", "begriffe 2", "starte 2"}));
    EXPECT_EQ(uhr.wartend(), 0U);
}

TEST_F(ZudadavizerSteuerungTest, StartPublishesPairsMissingHelpersAndTheConfiguration) {
    int lageSignale = 0;
    int berichtSignale = 0;
    // Connected before the start, so that the counters see the very first change.
    QObject::connect(steuerung.get(), &ZudadavizerSteuerung::lageChanged, [&] { ++lageSignale; });
    QObject::connect(steuerung.get(), &ZudadavizerSteuerung::berichtMoeglichChanged,
                     [&] { ++berichtSignale; });
    EXPECT_EQ(steuerung->laufendesPaar(), std::nullopt);
    starte();
    // All three helpers are missing in /nirgends/helfer. That does not block the start; the names
    // go into the published state and into a single log line.
    EXPECT_EQ(steuerung->lage(), ZudadavizerLage::laeuft("en-de", "de-en",
                                                         {"aurello", "lingrel", "vocelle"}));
    EXPECT_EQ(zeilen("Zudadavizer: in dieser Version fehlt aurello, lingrel, vocelle; die Weiche "
                     "nimmt den Ersatz"),
              1);
    EXPECT_EQ(lageSignale, 1);
    EXPECT_EQ(berichtSignale, 1);
    EXPECT_TRUE(steuerung->berichtMoeglich());
    const ZudadavizerKonfig& konfig = buch->konfigs.front();
    EXPECT_EQ(konfig.bausteine.at("asr").programm, "/nirgends/helfer/aurello");
    EXPECT_EQ(konfig.bausteine.at("asr").argumente.back(), "/ablage/asr-en/modell.onnx");
    EXPECT_EQ(konfig.kennzeichen, "/share/LABEL_AI_black.png");
    EXPECT_EQ(steuerung->laufendesPaar(), (std::pair<std::string, std::string>{"en", "de"}));

    // what views bind to
    const auto lage = steuerung->property("lage").value<ZudadavizerLage>();
    EXPECT_EQ(lage, steuerung->lage());
    EXPECT_EQ(lage.hoerenText(), "en-de");
    EXPECT_EQ(lage.fehltListe(), (QStringList{"aurello", "lingrel", "vocelle"}));
    EXPECT_TRUE(steuerung->property("berichtMoeglich").toBool());
    EXPECT_TRUE(steuerung->property("appleStand").toMap().isEmpty());

    // the same choice again changes nothing and signals nothing
    abgleichen(basis());
    uhr.vergeht(verzoegerung);
    EXPECT_TRUE(buch->nimm().empty());
    EXPECT_EQ(lageSignale, 1);
}

// Helpers may run only from the helpers folder and the installed packs' folders; a catalogue
// pack id that is no plain name never adds a folder outside the store.
TEST_F(ZudadavizerSteuerungTest, EachBuildSetsTheAllowedHelperPlaces) {
    // The places are compared as canonical paths, so this test needs folders that really exist.
    test::TestOrdner ordner;
    const fs::path helfer = ordner.pfad() / "libexec";
    const fs::path ablage = ordner.pfad() / "pakete";
    for (const fs::path& pfad : {helfer, ablage / "asr-en", ablage / "tts-de", ablage / "alt"})
        fs::create_directories(pfad);
    pakete.ablage.ordner = ablage;  // "alt" is no installed pack; mt-en-de has no folder
    // Joined to the store this id would name the parent of the temporary folder. It counts as
    // installed here, so only its form can keep it out of the result.
    pakete.installiert["../.."] = {"../..", 1, "erkennen"};
    ZudadavizerSteuerung::Dienste dienste;
    dienste.lauf = test::probeFabrik(buch);
    dienste.warte = uhr.warten();
    dienste.helfer = helfer;
    dienste.kennzeichenPfad = "";
    // Shared between the test and the controller, so the test can read which places the build has
    // set.
    const auto orte = std::make_shared<HelferOrte>();
    dienste.helferOrte = orte;
    // A controller of its own, because the helper folder and the places are handed over with the
    // services at construction.
    ZudadavizerSteuerung eigene(pakete, std::move(dienste));
    eigene.namenslexikon = nullptr;
    eigene.abgleichen(basis(), nullptr, nullptr, 0);
    ASSERT_EQ(eigene.lage().art, Art::laeuft);

    // fs::canonical resolves symbolic links and throws for a path that does not exist, so the
    // folders have to be created first. Both lists are sorted below, as the order of the places
    // does not matter.
    std::vector<fs::path> erwartet{fs::canonical(helfer), fs::canonical(ablage / "asr-en"),
                                   fs::canonical(ablage / "tts-de")};
    std::vector<fs::path> gesetzt = orte->ordner();
    std::sort(erwartet.begin(), erwartet.end());
    std::sort(gesetzt.begin(), gesetzt.end());
    EXPECT_EQ(gesetzt, erwartet);
}

// The corner is changed on the picture of the running interpreter, so even after the delay the
// book shows neither a restart nor a switch. The second call with the same corner must not log
// again.
TEST_F(ZudadavizerSteuerungTest, BadgeCornerFollowsTheChoiceLive) {
    starte();
    ZudadavizerEinstellungen e = basis();
    e.wahl.kennzeichenEcke = KennzeichenEcke::untenRechts;
    abgleichen(e);
    abgleichen(e);
    uhr.vergeht(verzoegerung);
    EXPECT_EQ(steuerung->zudadavizer()->bild()->ecke(), KennzeichenEcke::untenRechts);
    EXPECT_EQ(zeilen("Zudadavizer: Kennzeichen untenRechts"), 1);
    EXPECT_TRUE(buch->nimm().empty());
}

// Looks at the published state alone: why nothing runs, or which direction still does. One blocked
// direction does not hold up the other. With fremd = "it" hearing has no pair, but a speaking
// target of en keeps de-en alive; without that target speaking would aim at it as well, and
// nothing is left.
TEST_F(ZudadavizerSteuerungTest, BlockedDirections) {
    struct Fall {
        const char* name;
        std::function<void(ZudadavizerEinstellungen&, Sprachpakete&)> aendere;
        ZudadavizerLage lage;
    };
    const Fall faelle[] = {
        {"Hören ohne Paar, Sprechen bereit",
         [](auto& e, auto&) {
             e.wahl.fremd = "it";
             e.wahl.sprechZielWahl = "en";
         },
         ZudadavizerLage::laeuft(std::nullopt, "de-en", {"aurello", "lingrel", "vocelle"})},
        {"kein Paar", [](auto& e, auto&) { e.wahl.fremd = "it"; },
         ZudadavizerLage::nur(Art::paarFehlt)},
        // Spanish needs a later build than this one
        {"Paar für später", [](auto& e, auto&) { e.wahl.fremd = "es"; },
         ZudadavizerLage::nur(Art::paarFehlt)},
        {"Pakete fehlen", [](auto&, auto& p) { p.installiert.erase("asr-en"); },
         ZudadavizerLage::nur(Art::paketeFehlen)},
        // an older installed version still carries the direction; the newer one is an update
        {"älteres Paket", [](auto&, auto& p) { p.installiert["mt-en-de"].version = 1; },
         ZudadavizerLage::laeuft("en-de", "de-en", {"aurello", "lingrel", "vocelle"})},
        {"kein Katalogobjekt", [](auto&, auto& p) { p.verzeichnis->zudadavizer = nullptr; },
         ZudadavizerLage::fehlerMit("verzeichnis")},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        // Undoes what the row before did to the catalogue and to the installed packs, including an
        // erased pack or a lowered version.
        pakete.verzeichnis = test::testVerzeichnis();
        test::installiereAlle(pakete);
        ZudadavizerEinstellungen e = basis();
        fall.aendere(e, pakete);
        abgleichen(e);
        EXPECT_EQ(steuerung->lage(), fall.lage) << steuerung->lage().text;
        // back to a running interpreter for the next case
        pakete.verzeichnis = test::testVerzeichnis();
        test::installiereAlle(pakete);
        // The delay of 0 brings the run back within the call, so the next line can demand it
        // without moving the clock.
        abgleichen(basis(), 0);
        ASSERT_EQ(steuerung->lage().art, Art::laeuft);
        // Drops the calls recorded for this row; they are not compared here.
        buch->nimm();
    }
    EXPECT_EQ(zeilen("Zudadavizer: Einstellungen aus dem Verzeichnis nicht lesbar: verzeichnis"),
              1);
}

// Walks through three places where a start can fail: the catalogue's entry has the wrong form, its
// content cannot be decoded, or the run cannot be created. A running interpreter is stopped as
// soon as its settings can no longer be built.
TEST_F(ZudadavizerSteuerungTest, AFailedBuildOrCreationStopsTheRunAndSaysWhy) {
    starte();
    // An array is no object, so the build gives up with Fehler::verzeichnis before it decodes
    // anything.
    pakete.verzeichnis->zudadavizer = nlohmann::json::array();
    abgleichen(basis());
    EXPECT_EQ(buch->nimm(), (Liste{"stoppe 1"}));
    EXPECT_EQ(steuerung->lage(), ZudadavizerLage::fehlerMit("verzeichnis"));
    // One call for the start and one for the stop.
    EXPECT_EQ(laeufe, 2);
    EXPECT_EQ(capture.entries().back().level, base::LogLevel::error);

    // a decoding error is published as the decoder words it
    pakete.verzeichnis->zudadavizer = test::zudadavizerObjekt();
    // An object again, but with a number in place of the languages: now the decoder fails, and its
    // text goes into the state instead of "verzeichnis".
    pakete.verzeichnis->zudadavizer["sprachen"] = 3;
    abgleichen(basis());
    EXPECT_EQ(steuerung->lage().art, Art::fehler);
    EXPECT_TRUE(steuerung->lage().text.starts_with("Zudadavizer-Einstellung: "))
        << steuerung->lage().text;
    EXPECT_NE(steuerung->lage().text.find("sprachen"), std::string::npos);

    pakete.verzeichnis = test::testVerzeichnis();
    // The catalogue is whole again, so the build succeeds and the factory is what refuses, with
    // this text.
    buch->scheitern = "Kennzeichen nicht lesbar";
    abgleichen(basis());
    EXPECT_EQ(steuerung->lage(), ZudadavizerLage::fehlerMit("Kennzeichen nicht lesbar"));
    EXPECT_EQ(zeilen("Zudadavizer startet nicht: Kennzeichen nicht lesbar"), 1);
    EXPECT_EQ(laeufe, 3);
    EXPECT_EQ(steuerung->zudadavizer(), nullptr);
    EXPECT_EQ(steuerung->laufendesPaar(), std::nullopt);
    // the report of the first run stays available
    EXPECT_TRUE(steuerung->berichtMoeglich());
    EXPECT_NE(steuerung->letzter(), nullptr);
}

// The first abgleichen finds the pack missing and starts a check by itself. Its answer comes in a
// later turn, nachPruefung reconciles again and the run starts on the system's data. That is why
// the state is paketeFehlen first and laeuft after pumping.
TEST_F(ZudadavizerSteuerungTest, PlatformDataCarryADirectionUntilItsPacksArrive) {
    pakete.installiert.erase("asr-en");
    // Answers are keyed by the source language of a direction, in the form the checker is asked
    // with: the catalogue gives German the locale de_DE, while English has none and goes by its
    // code.
    pruefer.antworten = {{"en", Stand::bereit}, {"de_DE", Stand::bereit}};
    nachPruefungGleicheAb = true;
    abgleichen(basis());
    EXPECT_EQ(steuerung->lage().art, Art::paketeFehlen);
    EXPECT_TRUE(test::pumpUntil([&] { return pruefungen == 1; }));
    EXPECT_EQ(steuerung->lage().art, Art::laeuft);
    EXPECT_EQ(buch->nimm(), (Liste{"begriffe 1", "starte 1"}));
    // Running on platform data does not make the pack count as installed; it stays missing until
    // it is entered below.
    EXPECT_TRUE(steuerung->paketeFehlen(basis()));
    EXPECT_FALSE(steuerung->stimmenFehlen(basis()));

    // the pack arrives: the channels move up, nothing restarts
    buch->aufruecken = {"asr", "mt"};
    pakete.installiert["asr-en"] = *pakete.verzeichnis->paket("asr-en");
    abgleichen(basis());
    // Moving up waits for the delay like a switch.
    uhr.vergeht(verzoegerung);
    EXPECT_EQ(buch->nimm(), (Liste{"rueckeAuf 1"}));
    EXPECT_EQ(zeilen("Zudadavizer: Sprachpakete da, rückt auf: asr, mt"), 1);
    // The run stays the same one, so onLauf is not called a second time.
    EXPECT_EQ(laeufe, 1);
    EXPECT_FALSE(steuerung->paketeFehlen(basis()));
}

// The system voice speaks for a missing voice pack only while no helper voice for the language
// is installed; once one is, the direction waits for its own voice packs.
TEST_F(ZudadavizerSteuerungTest, PlatformDataStandInForAVoiceOnlyWithoutAHelperVoice) {
    struct Fall {
        const char* name;
        bool helferStimme;
        Art lage;
        bool stimmenFehlen;
    };
    const Fall faelle[] = {
        {"keine deutsche Helferstimme", false, Art::laeuft, false},
        {"deutsche Helferstimme da", true, Art::paketeFehlen, true},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        // Restores the packs first, because the row before took some away.
        test::installiereAlle(pakete);
        pakete.installiert.erase("asr-en");
        pakete.installiert.erase("tts-de");
        if (fall.helferStimme) {
            // A second German voice pack under another id. It does not replace the missing tts-de
            // that the pair asks for, but it does count as a helper voice for German, and that
            // bars the system voice.
            Paketverzeichnis::Paket andere{"tts-de-2", 1, "vorlesen"};
            andere.sprachen = {"de"};
            pakete.installiert[andere.id] = andere;
        }
        pruefer.antworten = {{"en", Stand::bereit}, {"de_DE", Stand::bereit}};
        ZudadavizerEinstellungen e = basis();
        // Leaves en-de as the only direction, so the state speaks for this one alone.
        e.wahl.sprechenUebersetzt = false;
        // The check is brought to its end before abgleichen, so the first decision already knows
        // the answer. It is forced, since the second row would otherwise not ask again for keys
        // that have a result.
        steuerung->pruefeAppleSprachdaten(e, true);
        ASSERT_TRUE(test::pumpUntil([&] { return steuerung->prueftApple().empty(); }));
        abgleichen(e, 0);
        EXPECT_EQ(steuerung->lage().art, fall.lage);
        EXPECT_EQ(steuerung->stimmenFehlen(e), fall.stimmenFehlen);
        if (fall.lage == Art::laeuft) {
            ASSERT_FALSE(buch->konfigs.empty());
            // the speech list keeps the system voice, and the system blocks follow the helpers
            EXPECT_EQ(buch->konfigs.back().bausteinNamen(Stufe::vorlesen, "en", "de"),
                      (Liste{"apple-stimme", "tts", "apple-stimme"}));
            EXPECT_EQ(buch->konfigs.back().bausteinNamen(Stufe::erkennen, "en", "de"),
                      (Liste{"asr", "system-erkennung"}));
        } else {
            EXPECT_EQ(zeilen("Zudadavizer: nicht verfügbar: en-de (Sprachpakete fehlen, keine "
                             "Stimme (Stimmpakete fehlen))"),
                      1);
        }
        // In the second row the voice was the missing part while the check said bereit. With
        // fehlen or nicht the direction lacks more than its voice, so stimmenFehlen turns false.
        for (Stand stand : {Stand::fehlen, Stand::nicht}) {
            pruefer.antworten["en"] = stand;
            steuerung->pruefeAppleSprachdaten(e, true);
            ASSERT_TRUE(test::pumpUntil([&] { return steuerung->prueftApple().empty(); }));
            EXPECT_FALSE(steuerung->stimmenFehlen(e)) << AppleSprachdaten::name(stand);
        }
        // The loop ends with nicht for English, so the row that ran a moment ago loses its
        // direction too.
        abgleichen(e, 0);
        EXPECT_EQ(steuerung->lage().art, Art::paketeFehlen);
        buch->nimm();
    }
}

// The built-in catalogue lists no pair: a direction runs on the system engines once the check
// finds their data, and one that nothing serves says so in the log, once, with the reason.
TEST_F(ZudadavizerSteuerungTest, DirectionsWithoutAPairRunOnTheSystemEngines) {
    // Takes away pairs, blocks and packs, so that nothing but the system's own engines can serve a
    // direction.
    pakete.verzeichnis->paare.clear();
    pakete.verzeichnis->zudadavizer = nlohmann::json::object();
    pakete.installiert.clear();
    // without the catalogue's languages the checks ask for the codes themselves
    pruefer.antworten = {{"de", Stand::bereit}};
    // Only "de" has an answer above. As answers go by the source language, de-en is ready and
    // en-de is not served.
    nachPruefungGleicheAb = true;
    ZudadavizerEinstellungen e = basis();
    abgleichen(e);
    EXPECT_EQ(steuerung->lage().art, Art::paarFehlt);
    // while the checks run, the directions may yet run: nothing is called unavailable
    const auto nichtVerfuegbar = [&] {
        // Counts by the start of the message, whatever direction and reason follow, where zeilen()
        // needs the full text.
        int anzahl = 0;
        for (const base::LogEntry& eintrag : capture.entries())
            if (eintrag.message.starts_with("Zudadavizer: nicht verfügbar")) ++anzahl;
        return anzahl;
    };
    EXPECT_EQ(nichtVerfuegbar(), 0);
    // both directions without a pair are checked
    using Frage = std::pair<std::string, std::string>;
    EXPECT_EQ(pruefer.gefragt, (std::vector<Frage>{{"en", "de"}, {"de", "en"}}));
    ASSERT_TRUE(test::pumpUntil([&] { return pruefungen == 1; }));
    // German → English is served, English → German is not
    EXPECT_EQ(steuerung->lage(), ZudadavizerLage::laeuft(std::nullopt, "de-en", {}));
    EXPECT_EQ(zeilen("Zudadavizer: nicht verfügbar: en-de (kein Sprachpaket im Verzeichnis, "
                     "Systemdienste können sie nicht)"),
              1);
    ASSERT_EQ(buch->konfigs.size(), 1U);
    const ZudadavizerKonfig& konfig = buch->konfigs.back();
    EXPECT_EQ(konfig.sprechenRichtung, "de-en");
    EXPECT_EQ(konfig.hoerenRichtung, "aus");
    // Without blocks from the catalogue the list of a stage holds the system's block and nothing
    // else.
    for (Stufe stufe : alleStufen)
        EXPECT_EQ(konfig.bausteinNamen(stufe, "de", "en").size(), 1U) << rohwert(stufe);
    // No pair names a pack, so none can be missing, although nothing is installed.
    EXPECT_FALSE(steuerung->paketeFehlen(e));

    EXPECT_EQ(nichtVerfuegbar(), 1);
    // the same state again logs nothing new
    abgleichen(e);
    EXPECT_EQ(nichtVerfuegbar(), 1);

    // without any catalogue the system engines still carry the direction
    pakete.verzeichnis.reset();
    abgleichen(e, 0);
    EXPECT_EQ(steuerung->lage(), ZudadavizerLage::laeuft(std::nullopt, "de-en", {}));
}

// A key is a direction such as en-de. It is not asked again while its check is under way or once
// its result is known, unless a new check is forced. The results of one round are applied
// together: two keys, but one signal and one call of nachPruefung.
TEST_F(ZudadavizerSteuerungTest, ChecksRunOncePerKeyAndApplyTogether) {
    // nothing is missing: no need, no check
    steuerung->pruefeAppleSprachdaten(basis(), true);
    EXPECT_TRUE(steuerung->appleBedarf(basis()).empty());
    EXPECT_TRUE(pruefer.gefragt.empty());

    // Both directions depend on this pack, so its absence brings up two keys at once.
    pakete.installiert.erase("mt-en-de");
    // Holds the answers back until oeffne(), so the state during a check can be looked at without
    // a race.
    pruefer.halten = std::make_shared<test::Tor>();
    pruefer.antworten = {{"en", Stand::fehlen}, {"de_DE", Stand::bereit}};
    int standSignale = 0;
    QObject::connect(steuerung.get(), &ZudadavizerSteuerung::appleStandChanged,
                     [&] { ++standSignale; });
    steuerung->pruefeAppleSprachdaten(basis(), false);
    steuerung->pruefeAppleSprachdaten(basis(), false);
    steuerung->pruefeAppleSprachdaten(basis(), true);  // keys in flight are not checked again
    using Frage = std::pair<std::string, std::string>;
    EXPECT_EQ(pruefer.gefragt, (std::vector<Frage>{{"en", "de_DE"}, {"de_DE", "en"}}));
    EXPECT_EQ(steuerung->prueftApple(), (std::set<std::string>{"de-en", "en-de"}));
    // The need is listed by language code, de, while the checker was asked with the locale de_DE.
    // The third member is the result, empty until the check has come back.
    EXPECT_EQ(steuerung->appleBedarf(basis()),
              (std::vector<ZudadavizerSteuerung::AppleBedarf>{{"en", "de", std::nullopt},
                                                             {"de", "en", std::nullopt}}));

    pruefer.halten->oeffne();
    ASSERT_TRUE(test::pumpUntil([&] { return pruefungen == 1; }));
    EXPECT_TRUE(steuerung->prueftApple().empty());
    EXPECT_EQ(steuerung->appleStand(),
              (std::map<std::string, Stand>{{"en-de", Stand::fehlen}, {"de-en", Stand::bereit}}));
    EXPECT_EQ(steuerung->appleStandKarte().value("en-de").toString(), "fehlen");
    EXPECT_EQ(standSignale, 1);
    EXPECT_EQ(zeilen("Zudadavizer: Apple-Sprachdaten en-de: fehlen"), 1);
    EXPECT_EQ(zeilen("Zudadavizer: Apple-Sprachdaten de-en: bereit"), 1);
    EXPECT_EQ(steuerung->appleBedarf(basis()).front().stand, Stand::fehlen);

    // known keys wait for a forced check; unchanged results still end in nachPruefung
    pruefer.halten.reset();
    steuerung->pruefeAppleSprachdaten(basis(), false);
    // Still 2, as both keys have a result by now. The forced call below asks for both again: 2 + 2
    // = 4.
    EXPECT_EQ(pruefer.gefragt.size(), 2U);
    steuerung->pruefeAppleSprachdaten(basis(), true);
    EXPECT_EQ(pruefer.gefragt.size(), 4U);
    EXPECT_EQ(pruefungen, 1);  // applied in a later turn, never inside the call
    ASSERT_TRUE(test::pumpUntil([&] { return pruefungen == 2; }));
    EXPECT_EQ(standSignale, 1);
    // Runs whatever is still queued, to show that the round ended in a single call of
    // nachPruefung.
    base::MainQueue::drain();
    EXPECT_EQ(pruefungen, 2);
}

// Puts the controller's own checker in place of the fixture's. It answers nicht for both
// directions, and nachPruefung is still called, so code that waits for the end of a check is not
// left hanging.
TEST_F(ZudadavizerSteuerungTest, TheDefaultCheckerFindsNoPlatformData) {
    pakete.installiert.erase("asr-en");
    steuerung->applePruefer = ZudadavizerSteuerung::standardPruefer;
    steuerung->pruefeAppleSprachdaten(basis(), false);
    ASSERT_TRUE(test::pumpUntil([&] { return pruefungen == 1; }));
    EXPECT_EQ(steuerung->appleStand(),
              (std::map<std::string, Stand>{{"en-de", Stand::nicht}, {"de-en", Stand::nicht}}));
}

// Terms set while nothing runs are kept and handed over at the next start, as the "begriffe 1" in
// starte() shows. Terms set during a run reach it at once, without a restart.
TEST_F(ZudadavizerSteuerungTest, NewTermsReachTheRunningInterpreter) {
    Vokabular vokabular;
    // One default entry is enough to tell this vocabulary from an empty one.
    vokabular.begriffe.resize(1);
    steuerung->setzeVokabular(vokabular);
    EXPECT_TRUE(buch->nimm().empty());
    starte();
    ASSERT_EQ(buch->vokabulare.size(), 1U);
    EXPECT_EQ(buch->vokabulare.back(), vokabular);
    steuerung->setzeVokabular(Vokabular{});
    EXPECT_EQ(buch->nimm(), (Liste{"begriffe 1"}));
    EXPECT_EQ(buch->vokabulare.back(), Vokabular{});
}

// 14 March 2025, 09:05 local time, as wall seconds.
double vierzehnterMaerz() {
    std::tm zeit{};
    // tm_year counts from 1900 and tm_mon from 0, so 2 is March.
    zeit.tm_year = 2025 - 1900;
    zeit.tm_mon = 2;
    zeit.tm_mday = 14;
    zeit.tm_hour = 9;
    zeit.tm_min = 5;
    // Lets mktime find out whether daylight saving time applies; a fixed value could shift the
    // hour in some time zones. The seconds depend on the machine's zone, but the report name turns
    // them back into local time, so 0905 is expected everywhere.
    zeit.tm_isdst = -1;
    return static_cast<double>(std::mktime(&zeit));
}

TEST_F(ZudadavizerSteuerungTest, ReportNameCarriesPairAndLocalTime) {
    EXPECT_EQ(ZudadavizerSteuerung::berichtName("en-de", vierzehnterMaerz()),
              "Tessora-Zudadavizer-Bericht-en-de-2025-03-14_0905.json");
    // 59 seconds later it is still 0905: the seconds are cut off, not rounded.
    EXPECT_EQ(ZudadavizerSteuerung::berichtName("fr-de", vierzehnterMaerz() + 59),
              "Tessora-Zudadavizer-Bericht-fr-de-2025-03-14_0905.json");
}

// Reads the bytes as they were written, without translating line ends. A file that cannot be
// opened gives an empty string, so a missing report shows up in the comparison.
std::string inhalt(const fs::path& datei) {
    std::ifstream in(datei, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(ZudadavizerSteuerungTest, ReportOfTheLastRunIsWrittenAfterItStopped) {
    test::TestOrdner ordner;
    // nothing was ever started: nothing to ask for
    QCoro::waitFor(steuerung->exportiereBericht());
    EXPECT_TRUE(dialog->gefragt.empty());

    starte();
    ZudadavizerEinstellungen aus = basis();
    aus.wahl.an = false;
    abgleichen(aus);
    ASSERT_EQ(steuerung->zudadavizer(), nullptr);

    // Set after the run has stopped, so the name carries the time of the export.
    wand->setWallTime(vierzehnterMaerz() + 30);
    dialog->antwort = ordner.pfad() / "bericht.json";
    // Waits until the coroutine has finished, so the dialog, the file and the log line can be
    // checked right after it.
    QCoro::waitFor(steuerung->exportiereBericht());
    ASSERT_EQ(dialog->gefragt.size(), 1U);
    EXPECT_EQ(dialog->gefragt[0].vorschlag, "Tessora-Zudadavizer-Bericht-en-de-2025-03-14_0905.json");
    EXPECT_EQ(dialog->gefragt[0].nachricht,
              "Der Bericht enthält nur Zeiten und Zahlen, keine Texte. Er bleibt auf deinem "
              "Rechner, bis du ihn selbst schickst.");
    EXPECT_EQ(dialog->gefragt[0].endung, "json");
    EXPECT_EQ(inhalt(ordner.pfad() / "bericht.json"), buch->bericht.value());
    // The line goes to the log of the run itself and names the file without its folder.
    EXPECT_EQ(buch->protokoll, (Liste{"Bericht geschrieben: bericht.json"}));
    EXPECT_TRUE(dialog->fehler.empty());
}

TEST_F(ZudadavizerSteuerungTest, CancellingTheDialogWritesAndLogsNothing) {
    test::TestOrdner ordner;
    starte();
    // Drops the lines of the start, so the check for an empty log below covers the export alone.
    capture.clear();
    // An empty answer is how the dialog reports that the user cancelled; neither an alert nor a
    // file may follow.
    dialog->antwort.reset();
    QCoro::waitFor(steuerung->exportiereBericht());
    EXPECT_EQ(dialog->gefragt.size(), 1U);
    EXPECT_TRUE(fs::is_empty(ordner.pfad()));
    EXPECT_TRUE(buch->protokoll.empty());
    EXPECT_TRUE(capture.entries().empty());
    EXPECT_TRUE(dialog->fehler.empty());
}

// Root writes into read-only folders; a thread's file-system user id drops that power.
class AlsNiemand {
public:
    // Acts only when the test runs as root, because an ordinary user is already stopped by the
    // folder's mode. setfsuid changes just the id used for file access, so the effective user
    // stays root and the destructor can set 0 again.
    AlsNiemand() : m_aktiv(::geteuid() == 0) {
        if (m_aktiv) ::setfsuid(65534);
    }
    ~AlsNiemand() {
        if (m_aktiv) ::setfsuid(0);
    }
    // Not copyable: the destructor of a copy would give the power back while the original is still
    // in scope.
    AlsNiemand(const AlsNiemand&) = delete;
    AlsNiemand& operator=(const AlsNiemand&) = delete;

private:
    // Decided once in the constructor, so the destructor restores only what was really changed.
    bool m_aktiv;
};

TEST_F(ZudadavizerSteuerungTest, AReadOnlyFolderGivesTheAlertAndLeavesNoFile) {
    test::TestOrdner ordner;
    starte();
    const fs::path nurLesen = ordner.pfad() / "nur-lesen";
    fs::create_directory(nurLesen);
    // Others need the execute bit here. Without it the changed user id could not even reach
    // nur-lesen, and the export would fail on the way there instead of on writing.
    fs::permissions(ordner.pfad(), fs::perms::owner_all | fs::perms::group_exec |
                                       fs::perms::others_exec);
    // May be read and entered but not written, so creating any new file in it fails.
    fs::permissions(nurLesen, fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_exec | fs::perms::others_exec);
    dialog->antwort = nurLesen / "bericht.json";
    {
        // The block ends the changed user id before the checks and the chmod below, which need the
        // rights of the folder's owner.
        AlsNiemand niemand;
        QCoro::waitFor(steuerung->exportiereBericht());
    }
    ASSERT_EQ(dialog->fehler.size(), 1U);
    EXPECT_EQ(dialog->fehler[0].first, "Bericht nicht gespeichert");
    EXPECT_EQ(dialog->fehler[0].second, base::describe(base::FileError::accessDenied));
    EXPECT_TRUE(fs::is_empty(nurLesen));
    EXPECT_TRUE(buch->protokoll.empty());
    // Gives the folder back its write bit before the temporary folder is cleaned up.
    fs::permissions(nurLesen, fs::perms::owner_all);
}

// The failure lies in the report itself and not on the disk: the alert has the same title as for a
// read-only folder, carries the text of the encoder, and no file is left behind.
TEST_F(ZudadavizerSteuerungTest, AReportThatCannotBeEncodedGivesTheAlert) {
    test::TestOrdner ordner;
    starte();
    buch->bericht = base::unexpected(std::string("Zahl nicht darstellbar"));
    dialog->antwort = ordner.pfad() / "bericht.json";
    QCoro::waitFor(steuerung->exportiereBericht());
    ASSERT_EQ(dialog->fehler.size(), 1U);
    EXPECT_EQ(dialog->fehler[0], (std::pair<std::string, std::string>{
                                     "Bericht nicht gespeichert", "Zahl nicht darstellbar"}));
    EXPECT_TRUE(fs::is_empty(ordner.pfad()));
}

// The real interpreter behind the controller: no engines registered, so its directions do
// not start, but the run is started, levelled, moved up, stopped and reported.
TEST_F(ZudadavizerSteuerungTest, DrivesARealRunAndExportsItsReport) {
    test::TestOrdner ordner;
    ZudadavizerSteuerung::Dienste dienste;
    // The factory takes the function that creates the interpreter, which lets the test pass
    // services of its own. The controller treats the result like a run from probeFabrik.
    dienste.lauf = ZudadavizerSteuerung::zudadavizerFabrik(
        [](ZudadavizerKonfig konfig, std::shared_ptr<TranskriptVerteiler> transkript,
           std::shared_ptr<TeilenAnschluss> teilen) {
            Zudadavizer::Dienste ohne;
            ohne.takt = false;
            return Zudadavizer::erstelle(std::move(konfig), std::move(transkript),
                                         std::move(teilen), std::move(ohne));
        });
    dienste.warte = uhr.warten();
    dienste.dialog = dialog;
    dienste.helfer = "/nirgends/helfer";
    dienste.kennzeichenPfad = "";
    ZudadavizerSteuerung echt(pakete, std::move(dienste));
    echt.namenslexikon = nullptr;
    echt.abgleichen(basis(), nullptr, nullptr, verzoegerung);
    ASSERT_EQ(echt.lage().art, Art::laeuft) << echt.lage().text;
    // The first zudadavizer() gives the run held by the controller, the second the real
    // interpreter behind that run.
    ASSERT_NE(echt.zudadavizer()->zudadavizer(), nullptr);
    EXPECT_EQ(echt.zudadavizer()->zudadavizer()->konfig().paar, "en-de");

    ZudadavizerEinstellungen leiser = basis();
    leiser.wahl.andereDB = -33;
    echt.abgleichen(leiser, nullptr, nullptr, verzoegerung);
    // −33 dB mutes: −96 dB
    EXPECT_FLOAT_EQ(echt.zudadavizer()->zudadavizer()->hoerPegel(), std::pow(10.0F, -96.0F / 20));
    // No pack has arrived since the start, so there is nothing to move up to.
    EXPECT_TRUE(echt.zudadavizer()->rueckeAuf().empty());

    ZudadavizerEinstellungen aus = basis();
    aus.wahl.an = false;
    echt.abgleichen(aus, nullptr, nullptr, verzoegerung);
    ASSERT_EQ(echt.zudadavizer(), nullptr);
    dialog->antwort = ordner.pfad() / "echt.json";
    // The run has already been stopped, so this report comes from the one the controller has kept.
    QCoro::waitFor(echt.exportiereBericht());
    EXPECT_TRUE(dialog->fehler.empty());
    // parse throws on text that is not valid JSON, so this line checks the form of the file as
    // well.
    const auto bericht = nlohmann::json::parse(inhalt(ordner.pfad() / "echt.json"));
    EXPECT_EQ(bericht.value("paar", ""), "en-de");
    // The real run writes this line to the log, where capture sees it; the probe runs put theirs
    // into buch->protokoll.
    EXPECT_EQ(zeilen("Bericht geschrieben: echt.json"), 1);
}

TEST_F(ZudadavizerSteuerungTest, NoPrivacyPaneToOpen) {
    // There is nothing to open on this system, so the call returns false and leaves a notice. In
    // capture.lines() the level and the category stand before the message.
    EXPECT_FALSE(ZudadavizerSteuerung::oeffneDatenschutzEinstellungen());
    EXPECT_EQ(capture.lines(),
              (Liste{"notice zudadavizer Zudadavizer: keine Datenschutz-Einstellungen für "
                     "Audioaufnahme auf diesem System"}));
}

}  // namespace
}  // namespace tessora
