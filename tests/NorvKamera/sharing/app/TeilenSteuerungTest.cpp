// The sharing controller over stand-ins: the hop of reports onto the main thread, starting and
// ending listening, the levels, the text flag, the check of the original sound and the display
// name.

#include "NorvKamera/sharing/TeilenSteuerung.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SteuerungsAttrappen.h"
#include "NorvKamera/transcript/TranskriptVerteiler.h"
#include "base/Log.h"

namespace tessora {
namespace {

using Art = TeilenEmpfaenger::Stand::Phase::Art;
using Grund = TeilenEmpfaenger::Stand::Grund;
using Phase = TeilenEmpfaenger::Stand::Phase;

class TeilenSteuerungTest : public ::testing::Test {
protected:
    test::SteuerungsAufbau a;
    // The first half is the room and may appear in addresses; the second is the secret half and
    // must not turn up in the log.
    const TeilenCode code{"482", "913"};
    const std::vector<std::string> programme{"us.zoom.", "org.mozilla."};
};

TEST_F(TeilenSteuerungTest, HostReportsArriveOnlyThroughTheMainQueue) {
    auto steuerung = a.baue();
    int meldungen = 0;
    QObject::connect(steuerung.get(), &TeilenSteuerung::anbieterStandChanged, [&] { ++meldungen; });
    ASSERT_TRUE(a.anbieter.onStand);

    TeilenAnbieter::Stand stand;
    stand.phase = TeilenAnbieter::Phase::teilt();
    stand.code = code;
    a.anbieter.onStand(stand);
    // Calling onStand only queues the report. Until drain() runs on the main thread the old state
    // stays visible, so the user interface never sees a change made from a foreign thread.
    EXPECT_EQ(steuerung->anbieterStand(), TeilenAnbieter::Stand{});
    base::MainQueue::drain();
    EXPECT_EQ(steuerung->anbieterStand(), stand);
    EXPECT_EQ(steuerung->anbieterStandWert().code(), QStringLiteral("482 913"));
    EXPECT_EQ(meldungen, 1);

    // A report after the controller went is dropped.
    steuerung.reset();
    // The callback outlives its controller, so the queued task has to notice that the object is
    // gone; a bare pointer to it would dangle in drain().
    a.anbieter.onStand(stand);
    base::MainQueue::drain();
}

TEST_F(TeilenSteuerungTest, StartingPlaysListensAndShowsTheWindow) {
    base::LogCapture log;
    auto steuerung = a.baue();
    int fenster = 0;
    steuerung->fensterZeigen = [&] { ++fenster; };
    const double bestaetigt = a.uhr.wallTime();

    steuerung->mithoerenStarten(code, bestaetigt, programme);

    ASSERT_EQ(a.wiedergaben.size(), 1u);
    EXPECT_EQ(a.wiedergaben[0]->starts, std::vector<std::vector<std::string>>{programme});
    // The levels are handed over once as a pair, first the original and then the voice. Without
    // any setting these are -20 and 0 dB.
    EXPECT_EQ(a.wiedergaben[0]->pegel, (std::vector<std::pair<double, double>>{{-20, 0}}));
    ASSERT_EQ(a.empfaenger.size(), 1u);
    EXPECT_EQ(a.empfaenger[0]->basis, "http://127.0.0.1:9");
    EXPECT_EQ(a.empfaenger[0]->starts, std::vector<TeilenCode>{code});
    EXPECT_EQ(steuerung->mithoeren().phase, Phase::von(Art::verbindet));
    EXPECT_TRUE(steuerung->prueftTon());
    EXPECT_EQ(fenster, 1);
    EXPECT_EQ(test::zeilenMit(log, "Mithören nach Bestätigung um"),
              std::vector<std::string>{"notice teilen Mithören nach Bestätigung um " +
                                       TranskriptVerteiler::uhrzeit(bestaetigt)});
    // The code admits its holder to someone's session.
    for (const std::string& zeile : log.lines())
        EXPECT_EQ(zeile.find("913"), std::string::npos) << zeile;
}

TEST_F(TeilenSteuerungTest, APlaybackThatDoesNotStartLeavesTheTextComing) {
    base::LogCapture log;
    // The failing start is logged and otherwise ignored: the playback object stays, the listener
    // is started all the same, and lines keep arriving without sound.
    a.startFehler = ZudadavizerFehler::baustein("kein Gerät");
    auto steuerung = a.baue();
    steuerung->mithoerenStarten(code, a.uhr.wallTime(), programme);

    EXPECT_EQ(
        test::zeilenMit(log, "Kopfhörer"),
        std::vector<std::string>{"error teilen Mithören: Kopfhörer starten nicht: kein Gerät"});
    EXPECT_TRUE(steuerung->hatWiedergabe());
    EXPECT_EQ(a.empfaenger.at(0)->starts.size(), 1u);
    a.melde(test::hoerend({{.satz = 1, .text = "Hallo", .endgueltig = true}}));
    EXPECT_EQ(steuerung->mithoeren().zeilen.size(), 1u);
}

TEST_F(TeilenSteuerungTest, TheListenersEndStopsCheckAndPlaybackAndStaysVisible) {
    auto steuerung = a.baue();
    steuerung->mithoerenStarten(code, a.uhr.wallTime(), programme);
    a.melde(test::hoerend());
    TeilenEmpfaenger::Stand ende = test::hoerend();
    ende.phase = Phase::beendet(Grund::zeit);
    a.melde(ende);

    EXPECT_EQ(steuerung->mithoeren().phase, Phase::beendet(Grund::zeit));
    EXPECT_FALSE(steuerung->prueftTon());
    EXPECT_FALSE(steuerung->hatWiedergabe());
    EXPECT_EQ(a.wiedergaben[0]->stops, 1);
    // The playback is destroyed as well as stopped, so it holds on to no audio device after the
    // end.
    EXPECT_FALSE(a.wiedergaben[0]->lebt);
    // The listener is kept until listening is ended.
    EXPECT_TRUE(steuerung->hatEmpfaenger());

    steuerung->mithoerenBeenden();
    // Ending a session that is already over keeps the reason it ended with. Writing selbst here
    // would hide from the user that the time had run out.
    EXPECT_EQ(steuerung->mithoeren().phase, Phase::beendet(Grund::zeit));
    EXPECT_FALSE(steuerung->hatEmpfaenger());
    EXPECT_EQ(a.empfaenger[0]->stops, 1);
}

TEST_F(TeilenSteuerungTest, EndingWhileListeningKeepsNameLanguagesAndLines) {
    auto steuerung = a.baue();
    steuerung->mithoerenStarten(code, a.uhr.wallTime(), programme);
    const TeilenEmpfaenger::Stand laufend =
        test::hoerend({{.satz = 3, .text = "Guten Morgen", .endgueltig = true}});
    a.melde(laufend);

    steuerung->mithoerenBeenden();

    TeilenEmpfaenger::Stand erwartet = laufend;
    // Only the phase differs from the last report, so the window can go on showing name, languages
    // and lines until mithoerenZuruecksetzen() empties it.
    erwartet.phase = Phase::beendet(Grund::selbst);
    EXPECT_EQ(steuerung->mithoeren(), erwartet);
    EXPECT_EQ(steuerung->mithoerenWert().grund(), QStringLiteral("selbst"));
    EXPECT_EQ(a.empfaenger[0]->stops, 1);
    EXPECT_EQ(a.wiedergaben[0]->stops, 1);

    steuerung->mithoerenZuruecksetzen();
    EXPECT_EQ(steuerung->mithoeren(), TeilenEmpfaenger::Stand{});
}

TEST_F(TeilenSteuerungTest, ANewStartEndsTheOldAndIgnoresItsLateReports) {
    auto steuerung = a.baue();
    steuerung->mithoerenStarten(code, a.uhr.wallTime(), programme);
    a.melde(test::hoerend());
    steuerung->mithoerenStarten(TeilenCode{"111", "222"}, a.uhr.wallTime(), programme);
    EXPECT_EQ(a.empfaenger[0]->stops, 1);
    EXPECT_EQ(a.wiedergaben[0]->stops, 1);
    EXPECT_EQ(steuerung->mithoeren().phase, Phase::von(Art::verbindet));

    TeilenEmpfaenger::Stand alt = test::hoerend();
    alt.phase = Phase::beendet(Grund::selbst);
    // Index 0 is the first listener, whose end arrives after the second has started. If it were
    // taken for the current one, it would stop the new playback and the check along with it.
    a.melde(alt, 0);
    EXPECT_EQ(steuerung->mithoeren().phase, Phase::von(Art::verbindet));
    EXPECT_TRUE(steuerung->prueftTon());
}

TEST_F(TeilenSteuerungTest, LevelsReachAPlayingPlaybackAtOnceAndTheNextStartOtherwise) {
    auto steuerung = a.baue();
    // No playback exists yet, so both values are only remembered and reach the next one as a
    // single pair when it starts.
    steuerung->setOriginalDB(-30);
    steuerung->setStimmeDB(-6);
    EXPECT_TRUE(a.wiedergaben.empty());

    steuerung->mithoerenStarten(code, a.uhr.wallTime(), programme);
    EXPECT_EQ(a.wiedergaben[0]->pegel, (std::vector<std::pair<double, double>>{{-30, -6}}));
    steuerung->setOriginalDB(-12);
    EXPECT_EQ(a.wiedergaben[0]->pegel.back(), (std::pair<double, double>{-12, -6}));
    steuerung->setStimmeDB(0);
    EXPECT_EQ(a.wiedergaben[0]->pegel.back(), (std::pair<double, double>{-12, 0}));
}

TEST_F(TeilenSteuerungTest, TextOffIsStoredForTheNextLaunch) {
    {
        auto steuerung = a.baue();
        EXPECT_TRUE(steuerung->textAn());
        steuerung->setTextAn(false);
        // The stored flag is the inverse of textAn(), so a missing entry means that text is shown,
        // as the first launch above does.
        EXPECT_EQ(a.defaults.flag("TeilenTextAus").valueOr(false), true);
    }
    // A second controller over the same defaults stands for the next launch. The first one was
    // destroyed at the end of the inner scope, so the value can only come from the store.
    auto wieder = a.baue();
    EXPECT_FALSE(wieder->textAn());
}

// The check every 2 s, driven by hand with the clock moved in between.
class OhneOriginalTest : public TeilenSteuerungTest {
protected:
    // Starts each test in the listening state with a running tap, total silence and the permission
    // granted, so that only the time and the text decide the outcome.
    void SetUp() override {
        steuerung = a.baue();
        steuerung->mithoerenStarten(code, a.uhr.wallTime(), programme);
        a.melde(test::hoerend());
        setzeMessung(true, 0, SystemtonZustand::laeuft());
    }

    void setzeMessung(bool tap, float spitze, std::optional<SystemtonZustand> folger) {
        auto& m = a.wiedergaben.back()->messung;
        m.tapLaeuft = tap;
        m.spitze = spitze;
        m.folger = std::move(folger);
    }

    // One check 2 s after the last; with text, a new line arrives just before it.
    void pruefe(bool mitText) {
        // The clock moves first, so a line reported here carries the time of this very check and
        // counts as fresh in it.
        a.uhr.advance(2);
        if (mitText) {
            ++satz;
            a.melde(test::hoerend({{.satz = satz, .text = "Satz", .endgueltig = true}}));
        }
        steuerung->pruefen();
    }

    std::unique_ptr<TeilenSteuerung> steuerung;
    std::uint32_t satz = 0;
    const std::string stille = "Mithören: Tap liefert nur Stille";
};

TEST_F(OhneOriginalTest, TenSecondsOfSilenceWhileTextArrivesAreReportedOnceAndClearedBySound) {
    base::LogCapture log;
    int wechsel = 0;
    QObject::connect(steuerung.get(), &TeilenSteuerung::ohneOriginalChanged, [&] { ++wechsel; });

    // The first check sees the tap start; five more reach its 10 s mark.
    for (int i = 0; i < 5; ++i) {
        pruefe(true);
        EXPECT_FALSE(steuerung->ohneOriginal()) << i;
    }
    // The sixth check comes at 12 s, 10 s after the first one at 2 s had noted the running tap.
    pruefe(true);
    EXPECT_TRUE(steuerung->ohneOriginal());
    pruefe(true);
    EXPECT_TRUE(steuerung->ohneOriginal());
    // The silence lasted over two checks, but only the change to it is logged.
    EXPECT_EQ(test::zeilenMit(log, stille).size(), 1u);

    setzeMessung(true, 0.2f, SystemtonZustand::laeuft());
    pruefe(true);
    EXPECT_FALSE(steuerung->ohneOriginal());
    // One signal for the loss and one for the return; checks that change nothing send none.
    EXPECT_EQ(wechsel, 2);
}

TEST_F(OhneOriginalTest, WithoutTextForFifteenSecondsSilenceIsNoFault) {
    for (int i = 0; i < 6; ++i) pruefe(true);
    ASSERT_TRUE(steuerung->ohneOriginal());
    // The last line came just before the sixth check: 15 s later it is old.
    for (int i = 0; i < 7; ++i) pruefe(false);
    EXPECT_TRUE(steuerung->ohneOriginal());
    // Seven checks without text end 14 s after the last line, still within the 15 s; this eighth
    // one makes it 16 s. Silence then proves nothing, since perhaps nobody is speaking.
    pruefe(false);
    EXPECT_FALSE(steuerung->ohneOriginal());
}

struct FolgerFall {
    const char* name;
    bool tap;
    std::optional<SystemtonZustand> folger;
    bool ohne;
};

class FolgerTest : public OhneOriginalTest, public ::testing::WithParamInterface<FolgerFall> {};

TEST_P(FolgerTest, ThePermissionDecidesBeforeTheTap) {
    setzeMessung(GetParam().tap, 0, GetParam().folger);
    // A single check after 2 s cannot reach the 10 s of silence, so the result comes from the
    // permission and the tap alone.
    pruefe(true);
    EXPECT_EQ(steuerung->ohneOriginal(), GetParam().ohne);
}

// A refusal counts even while the tap runs, and waiting for approval excuses a tap that does not.
// In the other states, and without any state, the tap decides.
INSTANTIATE_TEST_SUITE_P(
    Table, FolgerTest,
    ::testing::Values(
        FolgerFall{"abgelehnt", true, SystemtonZustand::abgelehnt(), true},
        FolgerFall{"wartetAufFreigabe", false, SystemtonZustand::wartetAufFreigabe(), false},
        FolgerFall{"tapLaeuftNicht", false, SystemtonZustand::wartetAufProgramm(), true},
        FolgerFall{"ohneFolger", false, std::nullopt, true},
        FolgerFall{"laeuft", true, SystemtonZustand::laeuft(), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OhneOriginalTest, EveryFifthCheckLogsTheLevels) {
    base::LogCapture log;
    a.wiedergaben.back()->messung.alle = 96000;
    a.wiedergaben.back()->messung.abgesenkt = 48000;
    for (int i = 0; i < 4; ++i) pruefe(true);
    EXPECT_TRUE(test::zeilenMit(log, "teilen mithoeren ton").empty());
    pruefe(true);
    EXPECT_EQ(
        test::zeilenMit(log, "teilen mithoeren ton"),
        std::vector<std::string>{"notice teilen teilen mithoeren ton: original spitze=-inf dBFS "
                                 "abgesenkt=50.0% begrenzt=0 proben=480000 tap=true "
                                 "systemton=laeuft"});
}

TEST_F(OhneOriginalTest, NoCheckRunsAfterTheEnd) {
    steuerung->mithoerenBeenden();
    EXPECT_FALSE(steuerung->prueftTon());
    // Called directly, as a check that was already due might be. The playback is gone by now, so
    // the call must do nothing instead of reading its measurement.
    steuerung->pruefen();
    EXPECT_FALSE(steuerung->ohneOriginal());
}

struct NamensFall {
    const char* gecos;
    const char* name;
};

class StandardNameTest : public ::testing::TestWithParam<NamensFall> {};

TEST_P(StandardNameTest, TheFirstWordOfTheFullName) {
    EXPECT_EQ(TeilenSteuerung::standardName(GetParam().gecos), GetParam().name);
}

// The name ends at the first comma and the first word of what precedes it is taken, with leading
// spaces skipped. ",Raum 3,," has nothing before its comma and gives an empty name rather than the
// room.
INSTANTIATE_TEST_SUITE_P(Table, StandardNameTest,
                         ::testing::Values(NamensFall{"Anna Maria Berg,,,", "Anna"},
                                           NamensFall{"  Anna   Berg", "Anna"},
                                           NamensFall{"Anna", "Anna"}, NamensFall{"", ""},
                                           NamensFall{"   ", ""}, NamensFall{",Raum 3,,", ""}));

}  // namespace
}  // namespace tessora
