#include "NorvKamera/core/QuitController.h"

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/CancelToken.h"
#include "base/Log.h"
#include "base/QtTestApp.h"

namespace tessora {
namespace {

using Liste = std::vector<std::string>;

// The steps of a quit as the test sees them: every call noted in order, the clip's answer
// chosen by the test, and delayed calls held until the test fires them.
struct Ablauf {
    struct Spaeter {
        double sekunden;
        std::function<void()> task;
        base::CancelToken token;
    };

    Liste schritte;
    bool clipLaeuft = false;
    std::function<void()> clipAntwort;  // the reply the clip was handed
    bool clipAntwortetSofort = false;
    std::vector<Spaeter> spaeter;

    QuitController::Steps steps() {
        return {
            .endImageHelper = [this] { schritte.push_back("endImageHelper"); },
            .finishClipBeforeQuit =
                [this](std::function<void()> reply) {
                    schritte.push_back("finishClip");
                    clipAntwort = reply;
                    if (clipAntwortetSofort) reply();
                    return clipLaeuft;
                },
            .willTerminate = [this] { schritte.push_back("willTerminate"); },
            .teardown = [this] { schritte.push_back("teardown"); },
            .exit = [this](int status) { schritte.push_back("exit " + std::to_string(status)); },
            .after =
                [this](double sekunden, std::function<void()> task) {
                    base::CancelToken token;
                    spaeter.push_back({sekunden, std::move(task), token});
                    return token;
                },
        };
    }

    // Runs the delayed calls whose tokens were not cancelled, as the main queue would.
    void feuere() {
        for (const Spaeter& s : std::exchange(spaeter, {}))
            if (!s.token.isCancelled()) s.task();
    }

    Liste nimm() { return std::exchange(schritte, {}); }
};

const Liste ende = {"willTerminate", "teardown", "exit 0"};

Liste mit(Liste anfang, const Liste& rest) {
    anfang.insert(anfang.end(), rest.begin(), rest.end());
    return anfang;
}

TEST(QuitController, WithoutAClipItEndsAtOnce) {
    Ablauf ablauf;
    QuitController quit(ablauf.steps());
    quit.requestQuit();
    EXPECT_EQ(ablauf.nimm(), mit({"endImageHelper", "finishClip"}, ende));
    EXPECT_TRUE(ablauf.spaeter.empty());
    // A request after the end, or the clip's late reply, does nothing more.
    quit.requestQuit();
    ablauf.clipAntwort();
    EXPECT_TRUE(ablauf.nimm().empty());
}

// The reply runs exactly once, whichever comes first: the clip's outcome or the 5 s.
TEST(QuitController, AClipDefersTheEndToItsOutcomeOrFiveSeconds) {
    struct Fall {
        const char* name;
        bool clipZuerst;
    };
    for (const Fall fall : {Fall{"clip saved", true}, Fall{"clip never done", false}}) {
        SCOPED_TRACE(fall.name);
        Ablauf ablauf;
        ablauf.clipLaeuft = true;
        QuitController quit(ablauf.steps());
        quit.requestQuit();
        EXPECT_EQ(ablauf.nimm(), (Liste{"endImageHelper", "finishClip"}));
        ASSERT_EQ(ablauf.spaeter.size(), 1U);
        EXPECT_EQ(ablauf.spaeter[0].sekunden, 5.0);
        EXPECT_TRUE(quit.quitting());

        // Later requests join the pending one: no second helper stop, clip question or timer.
        quit.requestQuit();
        EXPECT_TRUE(ablauf.nimm().empty());
        EXPECT_EQ(ablauf.spaeter.size(), 1U);

        const base::CancelToken fallback = ablauf.spaeter[0].token;
        if (fall.clipZuerst) {
            ablauf.clipAntwort();
            EXPECT_EQ(ablauf.nimm(), ende);
            EXPECT_TRUE(fallback.isCancelled());
            ablauf.spaeter[0].task();  // a timer that fires anyway
        } else {
            ablauf.feuere();
            EXPECT_EQ(ablauf.nimm(), ende);
            ablauf.clipAntwort();  // the clip finishing late
        }
        quit.requestQuit();
        EXPECT_TRUE(ablauf.nimm().empty());
    }
}

TEST(QuitController, AClipThatAnswersAtOnceNeedsNoFallback) {
    Ablauf ablauf;
    ablauf.clipLaeuft = true;
    ablauf.clipAntwortetSofort = true;
    QuitController quit(ablauf.steps());
    quit.requestQuit();
    EXPECT_EQ(ablauf.nimm(), mit({"endImageHelper", "finishClip"}, ende));
    EXPECT_TRUE(ablauf.spaeter.empty());
}

TEST(QuitController, EmptyStepsAreSkipped) {
    int beendet = -1;
    QuitController quit({.exit = [&](int status) { beendet = status; },
                         .after = [](double, std::function<void()>) { return base::CancelToken(); }});
    quit.requestQuit();
    EXPECT_EQ(beendet, 0);
}

// The handler only writes to the self-pipe; the quit itself happens on the main loop.
TEST(QuitController, TerminationSignalsQuitThroughTheMainLoop) {
    test::qtTestApp();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        base::LogCapture capture;
        {
            Ablauf ablauf;
            QuitController quit(ablauf.steps());
            quit.installSignalHandlers();
            quit.installSignalHandlers();  // a second call changes nothing
            ASSERT_EQ(::raise(signal), 0);
            EXPECT_TRUE(ablauf.schritte.empty());
            ASSERT_TRUE(test::pumpUntil([&] { return ablauf.schritte.size() == 5; },
                                        std::chrono::seconds(30)));
            EXPECT_EQ(ablauf.nimm(), mit({"endImageHelper", "finishClip"}, ende));
            // A second signal joins the quit that has begun.
            ASSERT_EQ(::raise(signal), 0);
            EXPECT_TRUE(test::pumpUntil([&] { return capture.lines().size() == 4; },
                                        std::chrono::seconds(30)));
            EXPECT_TRUE(ablauf.nimm().empty());
        }
        // Gone with its controller: the signal's default action is back.
        struct sigaction jetzt {};
        ASSERT_EQ(::sigaction(signal, nullptr, &jetzt), 0);
        EXPECT_EQ(jetzt.sa_handler, SIG_DFL);
        EXPECT_EQ(capture.lines(), (Liste{"notice app Signal " + std::to_string(signal) + ": beende",
                                          "notice app Beenden angefragt",
                                          "notice app Signal " + std::to_string(signal) + ": beende",
                                          "info app Beenden läuft schon"}));
    }
}

// The handlers write to the pipe of the controller that installed them last; an earlier one
// going away must not take them down with it.
TEST(QuitController, AnEarlierControllerGoingLeavesTheLaterOnesHandlers) {
    test::qtTestApp();
    Ablauf frueher, spaeter;
    auto erster = std::make_unique<QuitController>(frueher.steps());
    erster->installSignalHandlers();
    QuitController zweiter(spaeter.steps());
    zweiter.installSignalHandlers();
    erster.reset();
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(test::pumpUntil([&] { return !spaeter.schritte.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(spaeter.nimm(), mit({"endImageHelper", "finishClip"}, ende));
    EXPECT_TRUE(frueher.schritte.empty());
}

}  // namespace
}  // namespace tessora
