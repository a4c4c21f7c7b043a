// The system-audio follower over a scripted tap, with queues the test pumps, a scripted timer
// and a manual clock: which events rebuild the tap, the permission flow, the wait-time rule,
// stopping with a check still queued, the exact log lines; and the live listeners on the
// scripted graph.

#include "NorvKamera/speech/SystemtonFolger.h"

#include <atomic>
#include <chrono>
#include <map>

#include <gtest/gtest.h>

#include "NorvKamera/interpreter/HandQueue.h"
#include "WaitUntil.h"
#include "NorvKamera/speech/AudioDevices.h"
#include "NorvKamera/speech/SystemtonAbgriff.h"
#include "NorvKamera/speech/SystemtonAnzeige.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "base/SerialQueue.h"
#include "platform/FakePipeWireGraph.h"

namespace tessora {
namespace {

using test::HandQueue;
using Z = SystemtonZustand;

// A tap whose matches and start outcomes the test sets. Its start runs `beimStart` first, so a
// test can let time pass or look at the board while the start is under way.
class FakeAbgriff final : public SystemtonAbgriff {
public:
    // The fake hands this list out but does not filter programme by it. A test that wants no match
    // has to empty programme itself.
    std::vector<std::string> praefixListe{"org.example.meeting"};
    bool stummSchalten = true;
    // The matching programs; passendePids and a successful start go by them.
    std::vector<Prozess> programme{{"org.example.meeting", 4711}};
    // It stays in force for each further start until the test resets it, which is how a lasting
    // failure and a later recovery are scripted.
    std::optional<ZudadavizerFehler> startFehler;
    std::function<void()> beimStart;
    int starts = 0;
    int stopps = 0;
    // Public because the fixture's permission query reads it to tell a query made before the start
    // from one made after it.
    bool laeuftJetzt = false;

    const std::vector<std::string>& praefixe() const override { return praefixListe; }
    bool stumm() const override { return stummSchalten; }
    // The tapped programs, so the list is empty while the tap is stopped. passendePids below
    // answers from programme in either state, and the difference between the two lets a test
    // change what matches while an older tap is still running.
    std::vector<Prozess> prozesse() const override {
        return laeuftJetzt ? programme : std::vector<Prozess>{};
    }
    // The order matters. The start is counted before beimStart runs, so the hook can read starts
    // as the number of the start under way. The running flag is cleared first, so a failed restart
    // leaves the fake stopped. An empty programme list is a success with the value false, not an
    // error.
    base::Expected<bool, ZudadavizerFehler> starte() override {
        ++starts;
        laeuftJetzt = false;
        if (beimStart) beimStart();
        if (startFehler) return base::unexpected(*startFehler);
        laeuftJetzt = !programme.empty();
        return laeuftJetzt;
    }
    // Counts calls, also when nothing was running. The denial test depends on this to see that a
    // check stopped a tap that had not started.
    void stoppe() override {
        ++stopps;
        laeuftJetzt = false;
    }
    std::vector<std::int32_t> passendePids() override {
        std::vector<std::int32_t> pids;
        for (const auto& p : programme) pids.push_back(p.pid);
        return pids;
    }
    Zaehler zaehlerAbholen() override { return {}; }
    bool laeuft() const override { return laeuftJetzt; }
};

// Joins a real follower and a real board to scripted surroundings. Work for the follower's queue
// and for the main thread collects in two hand queues and runs only when a test pumps them, so a
// test can stop between any two steps. folger is the last member and is therefore released first,
// while the fields its callbacks reach through this still exist.
class SystemtonFolgerTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeAbgriff> quelle = std::make_shared<FakeAbgriff>();
    std::shared_ptr<HandQueue> warteschlange = std::make_shared<HandQueue>("systemton");
    HandQueue haupt{"haupt"};
    std::shared_ptr<base::ManualClock> uhr = std::make_shared<base::ManualClock>();
    SystemtonAnzeige anzeige;
    base::LogCapture protokoll;

    SystemtonFreigabe freigabe = SystemtonFreigabe::unbekannt;
    // Takes over from freigabe only while the fake tap is running. Left empty, the query gives the
    // same answer before and after a start.
    std::function<SystemtonFreigabe()> freigabeDanach;  // the query after a successful start
    // The open permission prompts. Each callback is kept until the test answers it with true for a
    // grant or false for a denial, which may be long after the follower asked, or after it is
    // gone.
    std::vector<std::function<void(bool)>> anfragen;
    bool mitAnfrage = false;
    // The graph's listeners: the block per selector, and the selectors removed again.
    std::map<std::uint32_t, std::function<void()>> hoerer;
    std::vector<std::uint32_t> abgemeldet;
    std::function<void()> aktiv;
    bool aktivEntfernt = false;
    // Delayed tasks with their delay in seconds. Advancing uhr does not fire them: a test has to
    // call the task itself, so it can also run one too late.
    std::vector<std::pair<double, std::function<void()>>> spaeter;

    std::shared_ptr<SystemtonFolger> folger;

    // Most callbacks read the fixture's fields when they are called, so a test can change freigabe
    // or freigabeDanach after creation. mitAnfrage is the exception: it is read here, and has to
    // be set before the follower is created.
    SystemtonFolger::Dienste dienste() {
        SystemtonFolger::Dienste d;
        d.anmelden = [this](std::uint32_t selector, base::Executor& queue,
                            std::function<void()> block) {
            EXPECT_EQ(&queue, warteschlange.get());
            hoerer[selector] = std::move(block);
            // The holder owns a dummy int whose deleter notes the selector. abgemeldet therefore
            // grows at the moment the last copy of the holder goes, which is what removing the
            // listener means here.
            return SystemtonHAL::Halter{std::shared_ptr<void>(
                new int(0), [this, selector](int* p) {
                    abgemeldet.push_back(selector);
                    delete p;
                })};
        };
        d.freigabe = [this] {
            if (freigabeDanach && quelle->laeuftJetzt) return freigabeDanach();
            return freigabe;
        };
        if (mitAnfrage) {
            d.anfrage = [this](std::function<void(bool)> fertig) {
                anfragen.push_back(std::move(fertig));
            };
        }
        d.anzeige = &anzeige;
        d.uhr = uhr;
        d.warteschlange = warteschlange;
        d.haupt = &haupt;
        d.spaeter = [this](double sekunden, std::function<void()> task) {
            spaeter.emplace_back(sekunden, std::move(task));
        };
        // Keeps the activation handler so a test can play the user's return to the application,
        // and hands back the function that unregisters it. That function only sets a flag; aktiv
        // stays callable.
        d.aktivierung = [this](std::function<void()> handler) {
            aktiv = std::move(handler);
            return std::function<void()>([this] { aktivEntfernt = true; });
        };
        return d;
    }

    // Creates the follower as an owner does and runs what that set off.
    void erstelle() {
        folger = SystemtonFolger::erstelle(quelle, base::Log{"software.ombrelon.tessora", "transkript"},
                                           "Transkript: ", dienste(), 0.4);
        folger->starte(false, false);
        pumpe();
    }

    // A job on one queue may post to the other, so the rounds go on until one of them ran nothing
    // at all. The plus sign makes both queues run in each round, where a logical or would skip the
    // second as soon as the first had work.
    void pumpe() {
        while (warteschlange->pumpe() + haupt.pumpe() > 0) {
        }
    }

    // A listener notification, delivered on the queue as the graph does.
    void melde(std::uint32_t selector) {
        // Without this check the index on the next line would insert an empty function for an
        // unknown selector and post it. The ASSERT leaves only this helper, not the test that
        // called it.
        ASSERT_TRUE(hoerer.count(selector));
        warteschlange->post(hoerer[selector]);
        pumpe();
    }

    // Looks the entry up by the follower's id, so it is empty both before the follower exists and
    // after the follower has taken its entry off the board.
    std::optional<Z> tafel() const {
        for (const auto& [id, zustand] : anzeige.zustaende())
            if (folger && id == folger->id()) return zustand;
        return std::nullopt;
    }

    // Keeps only the lines of the category the follower was given and puts the level in front, so
    // a comparison also fails when a line has the right text at the wrong level.
    std::vector<std::string> meldungen() const {
        std::vector<std::string> texte;
        for (const auto& e : protokoll.entries()) {
            if (e.category == "transkript")
                texte.push_back(std::string(base::levelName(e.level)) + " " + e.message);
        }
        return texte;
    }
    int meldungenMit(std::string_view teil) const {
        int n = 0;
        for (const auto& m : meldungen()) n += m.find(teil) != std::string::npos;
        return n;
    }
};

TEST_F(SystemtonFolgerTest, CreationShowsStartetThenTheRunningTapWithItsExactLogLine) {
    quelle->programme = {{"org.example.meeting", 4711}, {"org.example.meeting.helfer", 4712}};
    // Runs inside the start, so the clock moves between its beginning and its end: 0.0355 s are
    // 35.5 ms, and the expected line says start_ms=35, with the fraction dropped.
    quelle->beimStart = [this] { uhr->advance(0.0355); };
    folger = SystemtonFolger::erstelle(quelle, base::Log{"software.ombrelon.tessora", "transkript"},
                                       "Transkript: ", dienste(), 0.4);
    EXPECT_EQ(tafel(), Z::startet()) << "published before anything ran";
    folger->starte(false, false);
    pumpe();

    EXPECT_TRUE(hoerer.count(audioSelector::processes));
    EXPECT_TRUE(hoerer.count(audioSelector::defaultOutput));
    EXPECT_EQ(tafel(), Z::laeuft());
    EXPECT_EQ(folger->zustand(), Z::laeuft());
    EXPECT_EQ(meldungen(), std::vector<std::string>{
                               "notice Transkript: Systemton-Tap auf org.example.meeting (4711), "
                               "org.example.meeting.helfer (4712), Original stumm geschaltet, "
                               "start_ms=35"});

    protokoll.clear();
    quelle->stummSchalten = false;
    // The processes are unchanged, so it is the output change that forces the second start and
    // with it a second line. beimStart is still set, which is why the line repeats 35 ms; only the
    // words about muting differ.
    melde(audioSelector::defaultOutput);
    EXPECT_EQ(meldungen(), std::vector<std::string>{
                               "notice Transkript: Systemton-Tap auf org.example.meeting (4711), "
                               "org.example.meeting.helfer (4712), Ton bleibt hörbar, "
                               "start_ms=35"});
}

enum class Ereignis { prozessliste, ausgabe, aktivierung };

struct AusloeserCase {
    const char* name;
    std::vector<SystemtonAbgriff::Prozess> programmeDanach;
    Ereignis ereignis;
    bool neuAufgebaut;
};

class FolgerAusloeser : public SystemtonFolgerTest,
                        public ::testing::WithParamInterface<AusloeserCase> {};

TEST_P(FolgerAusloeser, RebuildsOnlyWhenTheTableSaysSo) {
    const auto& c = GetParam();
    erstelle();
    ASSERT_EQ(quelle->starts, 1);
    // The change is made after the first start, so the follower has to notice it by comparing the
    // matching processes with those it started on.
    quelle->programme = c.programmeDanach;
    switch (c.ereignis) {
    case Ereignis::prozessliste: melde(audioSelector::processes); break;
    case Ereignis::ausgabe: melde(audioSelector::defaultOutput); break;
    case Ereignis::aktivierung:
        aktiv();
        pumpe();
        break;
    }
    EXPECT_EQ(quelle->starts, c.neuAufgebaut ? 2 : 1);
}

// prozessWeg expects a second start although nothing matches any more: starts counts the attempt,
// and that attempt is what ends the old tap. aktivOhneAblehnung shows that coming back to the
// application alone rebuilds nothing; ADenialStopsAndTheNextActivationReadsThePermissionAgain has
// the case in which it does.
INSTANTIATE_TEST_SUITE_P(
    Tabelle, FolgerAusloeser,
    ::testing::Values(
        AusloeserCase{"gleicheProzesse", {{"org.example.meeting", 4711}}, Ereignis::prozessliste,
                      false},
        AusloeserCase{"neuerProzess",
                      {{"org.example.meeting", 4711}, {"org.example.meeting", 4800}},
                      Ereignis::prozessliste, true},
        AusloeserCase{"prozessWeg", {}, Ereignis::prozessliste, true},
        AusloeserCase{"neueAusgabeErzwingt", {{"org.example.meeting", 4711}}, Ereignis::ausgabe,
                      true},
        AusloeserCase{"aktivOhneAblehnung", {{"org.example.meeting", 4711}},
                      Ereignis::aktivierung, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemtonFolgerTest, NoMatchingProgramIsLoggedOnceAcrossChanges) {
    quelle->programme = {};
    erstelle();
    EXPECT_EQ(tafel(), Z::wartetAufProgramm());
    EXPECT_EQ(meldungen(), std::vector<std::string>{
                               "notice Transkript: Systemton: kein passendes Programm mit Ton "
                               "(org.example.meeting), warte"});

    // Other programs' streams come and go; the output changes, which checks again.
    melde(audioSelector::processes);
    melde(audioSelector::processes);
    // An output change forces a new attempt even while waiting. That attempt ends in the same
    // state, so the count of log lines must stay at one.
    melde(audioSelector::defaultOutput);
    EXPECT_EQ(tafel(), Z::wartetAufProgramm());
    EXPECT_EQ(meldungenMit("kein passendes Programm"), 1);

    // The program comes and goes again: a new wait is logged anew.
    quelle->programme = {{"org.example.meeting", 4711}};
    melde(audioSelector::processes);
    EXPECT_EQ(tafel(), Z::laeuft());
    quelle->programme = {};
    melde(audioSelector::processes);
    // The second line is due because the tap ran in between. The log follows changes of state, not
    // the number of checks.
    EXPECT_EQ(meldungenMit("kein passendes Programm"), 2);
}

TEST_F(SystemtonFolgerTest, AFailedStartIsAnErrorUntilATriggerTriesAgain) {
    quelle->startFehler = ZudadavizerFehler::coreAudio("Systemton-Tap anlegen", -2);
    erstelle();
    EXPECT_EQ(tafel(), Z::fehler("Systemton-Tap anlegen fehlgeschlagen (PipeWire -2)"));
    EXPECT_EQ(meldungen().back(),
              "error Transkript: Systemton-Tap: Systemton-Tap anlegen fehlgeschlagen (PipeWire -2)");

    quelle->startFehler.reset();
    // The processes are the same as at the failed start, so the test uses the output change, which
    // forces an attempt.
    melde(audioSelector::defaultOutput);
    EXPECT_EQ(tafel(), Z::laeuft());
}

TEST_F(SystemtonFolgerTest, UndecidedPermissionAsksOnceAndAGrantRebuildsWithoutAsking) {
    mitAnfrage = true;
    freigabe = SystemtonFreigabe::nichtGefragt;
    erstelle();
    ASSERT_EQ(anfragen.size(), 1u);
    EXPECT_EQ(quelle->starts, 0);
    EXPECT_EQ(tafel(), Z::wartetAufFreigabe());
    EXPECT_EQ(meldungen(), std::vector<std::string>{
                               "notice Transkript: Systemton: warte auf Freigabe "
                               "Systemaudioaufnahme"});

    // While the prompt is open nothing else is checked.
    quelle->programme.push_back({"org.example.meeting", 4800});
    melde(audioSelector::processes);
    EXPECT_EQ(quelle->starts, 0);

    // Granted; the query may still answer undecided for a moment, and nobody asks again.
    anfragen[0](true);
    pumpe();
    EXPECT_EQ(anfragen.size(), 1u);
    EXPECT_EQ(quelle->starts, 1);
    EXPECT_EQ(tafel(), Z::laeuft());
    EXPECT_EQ(meldungenMit("warte auf Freigabe"), 1);
}

TEST_F(SystemtonFolgerTest, ADenialStopsAndTheNextActivationReadsThePermissionAgain) {
    mitAnfrage = true;
    freigabe = SystemtonFreigabe::nichtGefragt;
    erstelle();
    ASSERT_EQ(anfragen.size(), 1u);
    anfragen[0](false);
    pumpe();
    EXPECT_EQ(tafel(), Z::abgelehnt());
    EXPECT_TRUE(anzeige.hinweisProblem());
    EXPECT_EQ(meldungen().back(),
              "notice Transkript: Systemton: Freigabe Systemaudioaufnahme abgelehnt, kein Tap");

    // Denied in the settings meanwhile: the same processes still read the permission again.
    freigabe = SystemtonFreigabe::abgelehnt;
    melde(audioSelector::processes);
    melde(audioSelector::processes);
    EXPECT_EQ(quelle->starts, 0);
    // The two notifications account for both stops, so the answer to the prompt itself did not add
    // one.
    EXPECT_EQ(quelle->stopps, 2) << "each check read the denial and stopped the tap";
    EXPECT_EQ(meldungenMit("abgelehnt, kein Tap"), 1) << "logged on a change only";

    // Allowed in the settings; the user comes back to the application.
    freigabe = SystemtonFreigabe::erteilt;
    aktiv();
    pumpe();
    EXPECT_EQ(quelle->starts, 1);
    EXPECT_EQ(tafel(), Z::laeuft());
}

TEST_F(SystemtonFolgerTest, ADenialSeenAfterTheStartStopsTheTap) {
    // The query before the start still gets unbekannt from freigabe, which lets the start go
    // ahead. The query after it gets the denial, because the fake tap is running by then.
    freigabeDanach = [] { return SystemtonFreigabe::abgelehnt; };
    erstelle();
    EXPECT_EQ(quelle->starts, 1);
    EXPECT_FALSE(quelle->laeuftJetzt);
    EXPECT_EQ(tafel(), Z::abgelehnt());
}

TEST_F(SystemtonFolgerTest, AStartLongerThanTheWaitTimeShowsWaitingUntilItRuns) {
    // The hook runs in the middle of starte on the follower's queue, so pumping haupt here plays a
    // main thread that works while that queue is blocked. The startet report arrives, arms the
    // timer of 0.4 s, and the timer fires before the start returns. Afterwards the finished start
    // replaces the waiting state.
    quelle->beimStart = [this] {
        // The startet report reaches the main thread while the queue is still starting.
        haupt.pumpe();
        EXPECT_EQ(tafel(), Z::startet());
        ASSERT_EQ(spaeter.size(), 1u);
        EXPECT_DOUBLE_EQ(spaeter[0].first, 0.4);
        // Clock and timer are independent in this fixture. The advance only decides the logged
        // start_ms=600; the next line is what makes the wait time run out.
        uhr->advance(0.6005);
        spaeter[0].second();
        EXPECT_EQ(tafel(), Z::wartetAufFreigabe());
    };
    erstelle();
    EXPECT_EQ(tafel(), Z::laeuft());
    EXPECT_EQ(meldungen(), (std::vector<std::string>{
                               "notice Transkript: Systemton: warte auf Freigabe "
                               "Systemaudioaufnahme",
                               "notice Transkript: Systemton-Tap auf org.example.meeting (4711), "
                               "Original stumm geschaltet, start_ms=600"}));
}

// Covers a timer that fires after its start is over and a timer that belongs to an earlier start
// than the one now under way. Neither may turn the board to waiting; only the timer of the current
// startet may.
TEST_F(SystemtonFolgerTest, OnlyTheNewestStandingStartetTurnsIntoWaiting) {
    erstelle();
    ASSERT_EQ(spaeter.size(), 1u);
    spaeter[0].second();
    pumpe();
    EXPECT_EQ(tafel(), Z::laeuft()) << "a quick start outran its timer";
    EXPECT_EQ(meldungenMit("warte auf Freigabe"), 0);

    // Two checks queued; while the second starts, the first one's timer fires late.
    quelle->beimStart = [this] {
        // Start 1 was the creation and start 2 is the first of the two queued checks. In start 3
        // the pump delivers the reports so far, after which spaeter[1] belongs to start 2 and is
        // out of date, while spaeter[2] belongs to the start now running.
        if (quelle->starts != 3) return;
        haupt.pumpe();
        ASSERT_EQ(spaeter.size(), 3u);
        spaeter[1].second();
        EXPECT_EQ(tafel(), Z::startet());
        spaeter[2].second();
        EXPECT_EQ(tafel(), Z::wartetAufFreigabe());
    };
    // Posted directly because melde would pump after the first one, and the two checks would no
    // longer be queued together.
    warteschlange->post(hoerer[audioSelector::defaultOutput]);
    warteschlange->post(hoerer[audioSelector::defaultOutput]);
    pumpe();
    EXPECT_EQ(quelle->starts, 3);
    EXPECT_EQ(tafel(), Z::laeuft());
}

TEST_F(SystemtonFolgerTest, StopWithACheckQueuedRemovesTheTapAndDropsTheReport) {
    folger = SystemtonFolger::erstelle(quelle, base::Log{"software.ombrelon.tessora", "transkript"},
                                       "Transkript: ", dienste(), 0.4);
    folger->starte(false, false);
    folger->stoppe();
    // A second stop has to be harmless. The board and the activation handler are cleared at once,
    // before either queue has run.
    folger->stoppe();
    EXPECT_TRUE(aktivEntfernt);
    EXPECT_TRUE(anzeige.zustaende().empty());

    // The queue runs in order: first the check that starte posted, which still starts the tap,
    // then the stop, which removes it. The reports of that check reach the main thread after the
    // stop and are dropped, so zustand still reads startet and no line is logged.
    pumpe();
    EXPECT_EQ(quelle->starts, 1) << "the queued check still ran";
    EXPECT_FALSE(quelle->laeuftJetzt) << "the stop behind it removed the tap";
    EXPECT_TRUE(anzeige.zustaende().empty());
    EXPECT_EQ(folger->zustand(), Z::startet());
    EXPECT_TRUE(meldungen().empty());
    EXPECT_EQ(abgemeldet.size(), 2u);

    // Nothing checks any more, and a released follower is skipped.
    folger->starte(true, false);
    // The fixture's map still holds the block although its listener was removed, which stands for
    // a notification already on its way. The follower is released before the pump, so the block
    // runs without one and must do nothing.
    warteschlange->post(hoerer[audioSelector::defaultOutput]);
    folger.reset();
    pumpe();
    EXPECT_EQ(quelle->starts, 1);
}

TEST_F(SystemtonFolgerTest, AReleasedFollowerIsSkippedByWorkStillUnderWay) {
    mitAnfrage = true;
    freigabe = SystemtonFreigabe::nichtGefragt;
    erstelle();
    ASSERT_EQ(anfragen.size(), 1u);
    folger->stoppe();
    pumpe();
    folger.reset();
    // The prompt's callback outlives the follower because the test holds it in anfragen. A late
    // grant must neither start the tap nor bring the entry back to the board.
    anfragen[0](true);
    pumpe();
    EXPECT_EQ(quelle->starts, 0);
    EXPECT_TRUE(anzeige.zustaende().empty());
}

// Without a queue of its own the follower works on the shared system-audio thread.
TEST(SystemtonFolgerGemeinsam, ChecksAndStopsOnTheSharedQueue) {
    auto quelle = std::make_shared<FakeAbgriff>();
    // Atomic because the hook writes it on the shared queue's thread while the test reads it on
    // its own.
    std::atomic<bool> startAufQueue{false};
    quelle->beimStart = [&] {
        startAufQueue = SystemtonFolger::gemeinsameWarteschlange()->isCurrent();
    };
    HandQueue haupt("haupt");
    // warteschlange is left unset, which selects the shared queue. The timer does nothing, so a
    // slow start cannot show up as waiting here.
    SystemtonFolger::Dienste dienste;
    dienste.haupt = &haupt;
    dienste.spaeter = [](double, std::function<void()>) {};
    dienste.aktivierung = [](std::function<void()>) { return std::function<void()>(); };
    base::LogCapture protokoll;
    auto folger = SystemtonFolger::erstelle(quelle, base::Log{"software.ombrelon.tessora", "test"},
                                            "", std::move(dienste));
    folger->starte(false, false);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // Reports reach the follower's state through haupt, which nobody else pumps, so the
            // condition has to pump it on each try or it would never come true.
            haupt.pumpe();
            return folger->zustand() == Z::laeuft();
        },
        std::chrono::seconds(20)));
    EXPECT_TRUE(startAufQueue);

    folger->stoppe();
    auto* queue = dynamic_cast<base::SerialQueue*>(SystemtonFolger::gemeinsameWarteschlange().get());
    ASSERT_NE(queue, nullptr);
    // stoppe leaves its work on the queue. An empty job run with sync comes after that work, so
    // the flag is settled once sync returns.
    queue->sync([] {});
    EXPECT_FALSE(quelle->laeuftJetzt);
}

// The live listeners on the scripted graph: made on the queue, delivered there, and removed on
// the queue's thread even when their holder is dropped elsewhere.
TEST(SystemtonFolgerLive, ListensToOutputStreamsOnTheQueueUntilTheHolderIsDropped) {
    auto graph = std::make_shared<platform::FakePipeWireGraph>();
    const auto dienste = SystemtonFolger::liveDienste(graph);
    ASSERT_TRUE(dienste.anmelden);
    EXPECT_EQ(dienste.freigabe(), SystemtonFreigabe::unbekannt);
    EXPECT_FALSE(dienste.anfrage);
    EXPECT_EQ(dienste.anzeige, &SystemtonAnzeige::gemeinsam());
    EXPECT_EQ(dienste.warteschlange, SystemtonFolger::gemeinsameWarteschlange());
    EXPECT_EQ(dienste.warteschlange->label(), "software.ombrelon.tessora.systemton");

    HandQueue queue("systemton");
    SystemtonHAL::Halter halter;
    int gemeldet = 0;
    bool aufDerQueue = true;
    // The registration itself is made from a job on the queue, as the follower does it, and the
    // holder is kept outside so the test can drop it elsewhere.
    queue.post([&] {
        halter = dienste.anmelden(audioSelector::processes, queue, [&] {
            ++gemeldet;
            // Starts as true and stays true without a single call, so the result means something
            // only together with gemeldet being 1.
            aufDerQueue = aufDerQueue && queue.isCurrent();
        });
    });
    queue.pumpe();
    ASSERT_TRUE(halter.block);

    platform::GraphNode stream;
    stream.props = {{"media.class", "Stream/Output/Audio"}, {"application.process.id", "4711"}};
    graph->addNode(stream);
    queue.pumpe();
    EXPECT_EQ(gemeldet, 1);
    EXPECT_TRUE(aufDerQueue);

    // Dropped off the queue: the removal waits for the queue's thread.
    halter = {};
    // The subscription is still there after the holder is gone, because its removal is a job that
    // has not run yet. After the next pump the count is 0 and a further stream goes unreported.
    EXPECT_GT(graph->subscriberCount(), 0u);
    queue.pumpe();
    EXPECT_EQ(graph->subscriberCount(), 0u);
    graph->addNode(stream);
    queue.pumpe();
    EXPECT_EQ(gemeldet, 1);
}

// Without a graph the registration function is empty and has to be tested before it is called.
// aktivierung does exist, but without a QGuiApplication it returns an empty function instead of
// one that unregisters.
TEST(SystemtonFolgerLive, WithoutAGraphOrAGuiThereIsNothingToListenTo) {
    const auto dienste = SystemtonFolger::liveDienste(nullptr);
    EXPECT_FALSE(dienste.anmelden);
    ASSERT_TRUE(dienste.aktivierung);
    EXPECT_FALSE(dienste.aktivierung([] {})) << "no QGuiApplication in this test";
}

}  // namespace
}  // namespace tessora
