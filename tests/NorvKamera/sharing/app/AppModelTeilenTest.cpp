// The application's sharing operations over stand-ins: availability, the confirmation before
// the host starts, copying the chat text, opening listening and the least dialogs.

#include "NorvKamera/sharing/AppModelTeilen.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/sharing/TeilenBestaetigung.h"
#include "SteuerungsAttrappen.h"
#include "NorvKamera/transcript/TranskriptVerteiler.h"
#include "base/Log.h"
#include "base/Uuid.h"

namespace tessora {
namespace {

using Art = TeilenEmpfaenger::Stand::Phase::Art;
using Hoeren = AppModelTeilen::Hoeren;

class AppModelTeilenTest : public ::testing::Test {
protected:
    // The callbacks capture this and read the fields at the time of the call. A test may therefore
    // change hoeren, antwortJa or codeAntwort after SetUp and still steer the operations.
    void SetUp() override {
        steuerung = a.baue();
        steuerung->fensterZeigen = [this] { ++fenster; };
        AppModelTeilen::Umgebung u;
        u.uebersetztHoeren = [this] { return uebersetzt; };
        u.hoeren = [this] { return hoeren; };
        u.programme = [] { return std::vector<std::string>{"us.zoom."}; };
        u.anmeldung = [] { return TeilenAnmeldung{"2F3A-GERAET"}; };
        u.name = [] { return std::string("Anna"); };
        u.zwischenablage = [this](const QString& text) { ablage.push_back(text); };
        u.uhr = &a.uhr;
        AppModelTeilen::Dialoge d;
        d.bestaetigen = [this](TeilenBestaetigung& b) {
            ++bestaetigungen;
            // The dialog's object must arrive with the box unticked, so consent is given anew each
            // time.
            EXPECT_FALSE(b.teilenAktiv());
            if (ankreuzen) b.setKaestchen(true);
            // The modal run: meanwhile the availability may change.
            if (waehrendDesDialogs) waehrendDesDialogs();
            return antwortJa;
        };
        d.codeDialog = [this](const std::optional<TeilenCode>& vorgabe) {
            vorgaben.push_back(vorgabe);
            return codeAntwort;
        };
        d.gesperrt = [this] { ++gesperrt; };
        aktionen = std::make_unique<AppModelTeilen>(*steuerung, a.main, std::move(u), std::move(d));
    }

    // Starts listening directly on the controller, without the code dialog, and then reports the
    // listening state that the receiver would send.
    void hoereMit() {
        steuerung->mithoerenStarten(TeilenCode{"111", "222"}, a.uhr.wallTime(), {});
        a.melde(test::hoerend());
    }

    test::SteuerungsAufbau a;
    std::unique_ptr<TeilenSteuerung> steuerung;
    std::unique_ptr<AppModelTeilen> aktionen;
    bool uebersetzt = true;
    // Two levels: no value means that the direction is not running, while the value inside Hoeren
    // says whether a system voice is heard and may itself be unknown.
    std::optional<Hoeren> hoeren = Hoeren{false};
    bool ankreuzen = true;
    bool antwortJa = true;
    std::function<void()> waehrendDesDialogs;
    // What the code dialog returns: the code with a wall-clock time, or nothing for a cancelled
    // dialog.
    std::optional<std::pair<TeilenCode, double>> codeAntwort;
    int bestaetigungen = 0;
    int gesperrt = 0;
    int fenster = 0;
    std::vector<QString> ablage;
    std::vector<std::optional<TeilenCode>> vorgaben;
};

// One row of the table. The name becomes part of the test's name, so it may hold only letters,
// digits and underscores.
struct ZustandsFall {
    const char* name;
    bool uebersetzt;
    std::optional<Hoeren> hoeren;
    TeilenZustand zustand;
};

class TeilenZustandTest : public AppModelTeilenTest,
                          public ::testing::WithParamInterface<ZustandsFall> {};

TEST_P(TeilenZustandTest, FromTheChoiceAndTheRunningDirection) {
    uebersetzt = GetParam().uebersetzt;
    hoeren = GetParam().hoeren;
    EXPECT_EQ(aktionen->teilenZustand(), GetParam().zustand);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TeilenZustandTest,
    ::testing::Values(ZustandsFall{"nichtUebersetzt", false, Hoeren{false},
                                   TeilenZustand::nichtUebersetzt},
                      ZustandsFall{"laeuftNicht", true, std::nullopt, TeilenZustand::laeuftNicht},
                      ZustandsFall{"systemstimme", true, Hoeren{true}, TeilenZustand::appleStimme},
                      ZustandsFall{"eigeneStimme", true, Hoeren{false}, TeilenZustand::frei},
                      // Not known yet: no system voice heard so far.
                      ZustandsFall{"unbekannt", true, Hoeren{std::nullopt}, TeilenZustand::frei}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppModelTeilenTest, TheShareButtonAsksOnALaterTurnAndStartsTheHostAfterTheTick) {
    base::LogCapture log;
    aktionen->teilenAnfragen();
    // Nothing may open inside the call itself; the dialog comes with the drain below.
    EXPECT_EQ(bestaetigungen, 0);
    base::MainQueue::drain();
    EXPECT_EQ(bestaetigungen, 1);
    ASSERT_EQ(a.anbieter.gestartet.size(), 1u);
    EXPECT_EQ(a.anbieter.gestartet[0].first, TeilenAnmeldung{"2F3A-GERAET"});
    EXPECT_EQ(a.anbieter.gestartet[0].second, "Anna");
    EXPECT_EQ(test::zeilenMit(log, "Teilen nach Bestätigung um"),
              std::vector<std::string>{"notice teilen Teilen nach Bestätigung um " +
                                       TranskriptVerteiler::uhrzeit(a.uhr.wallTime())});
}

struct BestaetigungsFall {
    const char* name;
    bool ankreuzen;
    bool ja;
    bool wirdGesperrt;  // the direction stops while the dialog is open
    bool startet;
};

class BestaetigungTest : public AppModelTeilenTest,
                         public ::testing::WithParamInterface<BestaetigungsFall> {};

// Calls the confirmation step directly, so no drain is needed. Sharing has to be free after the
// dialog closes, not just before: in inzwischenGesperrt the box is ticked and the answer is yes,
// but hoeren is emptied while the dialog is open, and no host starts.
TEST_P(BestaetigungTest, OnlyTheFirstButtonWithTheTickStartsWhileSharingIsStillFree) {
    ankreuzen = GetParam().ankreuzen;
    antwortJa = GetParam().ja;
    if (GetParam().wirdGesperrt) waehrendDesDialogs = [this] { hoeren.reset(); };
    aktionen->bestaetigeTeilen(TeilenAnmeldung{"X"});
    EXPECT_EQ(a.anbieter.gestartet.size(), GetParam().startet ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BestaetigungTest,
    ::testing::Values(BestaetigungsFall{"ja", true, true, false, true},
                      BestaetigungsFall{"abgebrochen", true, false, false, false},
                      BestaetigungsFall{"ohneHaken", false, true, false, false},
                      BestaetigungsFall{"inzwischenGesperrt", true, true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A system voice gives the state appleStimme, so even the drained queue brings up no dialog.
TEST_F(AppModelTeilenTest, TheShareButtonDoesNothingWhileSharingIsNotFree) {
    hoeren = Hoeren{true};
    aktionen->teilenAnfragen();
    base::MainQueue::drain();
    EXPECT_EQ(bestaetigungen, 0);
}

TEST(TeilenBestaetigungTest, TheShareButtonFollowsTheBox) {
    TeilenBestaetigung b;
    int wechsel = 0;
    QObject::connect(&b, &TeilenBestaetigung::teilenAktivChanged, [&] { ++wechsel; });
    EXPECT_FALSE(b.teilenAktiv());
    b.setKaestchen(true);
    EXPECT_TRUE(b.teilenAktiv());
    b.setKaestchen(true);
    b.setKaestchen(false);
    EXPECT_FALSE(b.teilenAktiv());
    // The signal reports changes, not calls: the first tick and the untick count, the repeated
    // tick does not.
    EXPECT_EQ(wechsel, 2);
    EXPECT_EQ(TeilenBestaetigung::teilenKnopf(), QStringLiteral("Teilen"));
    EXPECT_EQ(TeilenBestaetigung::kaestchenTitel(),
              QString::fromUtf8("Ich gebe den Code nur an Teilnehmer und habe alle informiert."));
}

TEST_F(AppModelTeilenTest, CopyingNeedsACodeAndAnswersTheWrongAttemptWarning) {
    aktionen->chatTextKopieren();
    EXPECT_TRUE(ablage.empty());
    EXPECT_EQ(a.anbieter.zurueckgesetzt, 0);

    TeilenAnbieter::Stand stand;
    stand.phase = TeilenAnbieter::Phase::teilt();
    stand.code = TeilenCode{"482", "913"};
    stand.fehlversuch = true;
    // The host's state reaches the controller through the main queue, so without the drain the
    // copy below would still find no code.
    a.anbieter.onStand(stand);
    base::MainQueue::drain();
    aktionen->chatTextKopieren();
    EXPECT_EQ(ablage, std::vector<QString>{QString::fromStdString(stand.code->chatText())});
    EXPECT_EQ(a.anbieter.zurueckgesetzt, 1);
}

TEST_F(AppModelTeilenTest, OpeningWhileListeningBringsTheWindowForwardAndKeepsTheListening) {
    hoeren.reset();
    hoereMit();
    // Taken after listening has started, so that only the window call caused by mithoerenOeffnen
    // is counted.
    const int vorher = fenster;
    aktionen->mithoerenOeffnen(TeilenCode{"333", "444"});
    base::MainQueue::drain();
    EXPECT_EQ(fenster, vorher + 1);
    EXPECT_TRUE(vorgaben.empty());
    EXPECT_EQ(a.empfaenger.size(), 1u);
    EXPECT_EQ(steuerung->mithoeren().phase.art, Art::hoert);
}

// The fixture's default hoeren has a value, which means the direction is running. The refusal,
// too, is shown on a later turn, and the code dialog is never reached.
TEST_F(AppModelTeilenTest, OpeningWhileTheDirectionRunsIsRefused) {
    aktionen->mithoerenOeffnen(TeilenCode{"333", "444"});
    EXPECT_EQ(gesperrt, 0);
    base::MainQueue::drain();
    EXPECT_EQ(gesperrt, 1);
    EXPECT_TRUE(vorgaben.empty());
}

// codeAntwort is left empty, which stands for cancelling. The dialog is still offered the code
// that was passed in.
TEST_F(AppModelTeilenTest, ACancelledCodeDialogChangesNothing) {
    hoeren.reset();
    aktionen->mithoerenOeffnen(TeilenCode{"333", "444"});
    base::MainQueue::drain();
    EXPECT_EQ(vorgaben, (std::vector<std::optional<TeilenCode>>{TeilenCode{"333", "444"}}));
    EXPECT_EQ(steuerung->mithoeren(), TeilenEmpfaenger::Stand{});
    EXPECT_TRUE(a.empfaenger.empty());
}

TEST_F(AppModelTeilenTest, AConfirmedCodeStartsListeningWithTheMeetingProgrammes) {
    hoeren.reset();
    codeAntwort = std::make_pair(TeilenCode{"555", "666"}, a.uhr.wallTime());
    aktionen->mithoerenOeffnen(std::nullopt);
    base::MainQueue::drain();
    EXPECT_EQ(vorgaben, (std::vector<std::optional<TeilenCode>>{std::nullopt}));
    ASSERT_EQ(a.empfaenger.size(), 1u);
    EXPECT_EQ(a.empfaenger[0]->starts, (std::vector<TeilenCode>{TeilenCode{"555", "666"}}));
    // The programme list from the environment's programme callback must arrive unchanged at the
    // playback.
    EXPECT_EQ(a.wiedergaben.at(0)->starts,
              std::vector<std::vector<std::string>>{std::vector<std::string>{"us.zoom."}});
}

TEST_F(AppModelTeilenTest, AScheduledStepIsDroppedWhenTheOperationsAreGone) {
    hoeren.reset();
    aktionen->mithoerenOeffnen(std::nullopt);
    // Destroys the operations while their step is still queued. The step has to notice this, or it
    // would run on a destroyed object; with hoeren empty it would otherwise have opened the code
    // dialog.
    aktionen.reset();
    base::MainQueue::drain();
    EXPECT_TRUE(vorgaben.empty());
}

// The code admits its holder to someone's session, so the least dialogs never log it.
TEST(AppModelTeilenDialogeTest, TheLeastDialogsSayOnceThatTheyAreMissingAndAnswerCancelled) {
    base::LogCapture log;
    const AppModelTeilen::Dialoge d = AppModelTeilen::Dialoge::fehlend();
    TeilenBestaetigung b;
    // With the box ticked, the refusal below can only come from the missing dialog.
    b.setKaestchen(true);
    EXPECT_FALSE(d.bestaetigen(b));
    EXPECT_EQ(d.codeDialog(TeilenCode{"482", "913"}), std::nullopt);
    d.gesperrt();
    // Three dialog calls leave a single line. Comparing the whole log also proves that the code
    // 482 913 was not written.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"notice teilen Teilen: Dialoge noch nicht verfügbar"});
}

TEST(TeilenAnmeldungTest, ThisDeviceIsAStableUpperCaseUuidThatIsNotTheMachineId) {
    const TeilenAnmeldung eins = TeilenAnmeldung::diesesGeraet();
    ASSERT_FALSE(eins.geraet.empty());
    EXPECT_EQ(eins, TeilenAnmeldung::diesesGeraet());
    const std::optional<base::Uuid> uuid = base::Uuid::parse(eins.geraet);
    ASSERT_TRUE(uuid);
    // Parsing and printing again must give the same text, which pins the upper-case form with
    // dashes.
    EXPECT_EQ(uuid->text(), eins.geraet);
    std::string maschine;
    // Where the file cannot be read, maschine stays empty and the last check passes without
    // comparing anything.
    if (std::FILE* f = std::fopen("/etc/machine-id", "r")) {
        char puffer[64] = {};
        if (std::fgets(puffer, sizeof puffer, f)) maschine = puffer;
        std::fclose(f);
    }
    // The machine id is written in lower case without dashes, so the device id is brought into
    // that form first. The search is for a substring because fgets keeps the line break.
    std::string ohneStriche;
    for (char c : eins.geraet) {
        if (c != '-')
            ohneStriche.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    EXPECT_EQ(maschine.find(ohneStriche), std::string::npos);
}

}  // namespace
}  // namespace tessora
