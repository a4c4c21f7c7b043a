// The system engines' shared base over a minimal translation block: the state rules with the
// failure log line, the base stoppe, and the start task (own thread, weak hold, cancelled by
// stoppe and by the block's end, batch priority when subordinate).

#include "NorvKamera/speech/AppleBaustein.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/interpreter/UebersetzenBaustein.h"
#include "WaitUntil.h"
#include "base/Log.h"

namespace tessora {
namespace {

using namespace std::chrono_literals;

// Overrides only what the translation interface demands and has no engine behind it, so the
// states, log lines and threads seen in these tests come from the base. It leaves stoppe() alone,
// so a call on the block runs the inherited one. The using lines lift base methods into the public
// part so that the tests can call them directly.
class Minimal final : public AppleBaustein<UebersetzenBaustein> {
public:
    Minimal() : AppleBaustein("mini", "Minimal en→es") {}

    base::Expected<void, ZudadavizerFehler> starte() override { return {}; }
    void nimm(const Erkennung&, std::int64_t) override {}
    // Answers before it returns, on the caller's thread and without a translation.
    void uebersetzeSatz(const std::string&, double, Antwort antwort) override {
        antwort(std::nullopt);
    }

    using AppleBaustein::setzeThreadPrioritaet;
    using AppleBaustein::setzeZustand;
    using AppleBaustein::starteAufgabe;
};

// Every state the block reports, in order.
struct Meldungen {
    // Taken by both the handler and alle(), so a report from another thread cannot collide with
    // the read.
    std::mutex sperre;
    std::vector<BausteinZustand> zustaende;

    // The handler holds a bare pointer to this object, so the object must be there for as long as
    // the block may report. Attaching it does not replay the current state: the "startet again"
    // case expects an empty list.
    void haenge(Minimal& block) {
        block.setOnZustand([this](const BausteinZustand& zustand) {
            const std::lock_guard lock(sperre);
            zustaende.push_back(zustand);
        });
    }
    std::vector<BausteinZustand> alle() {
        const std::lock_guard lock(sperre);
        return zustaende;
    }
};

TEST(AppleBausteinTest, ChangesFollowTheStateRulesAndOnlyAnAppliedFailureIsLogged) {
    struct Fall {
        const char* name;
        std::vector<BausteinZustand> schritte;  // gestoppt means stoppe()
        std::vector<BausteinZustand> gemeldet;
        // The last state that was applied, which need not be the last one asked for.
        BausteinZustand ende;
        bool geloggt;
    };
    const auto startet = BausteinZustand::startet();
    const auto bereit = BausteinZustand::bereit();
    const auto gestoppt = BausteinZustand::gestoppt();
    const auto kaputt = BausteinZustand::ausgefallen("Modell fehlt");
    // The rows show which states are final. After gestoppt a failure and a readiness are both
    // dropped, and after ausgefallen stoppe() changes nothing, while bereit can still turn into
    // ausgefallen. Setting the current state again gives no second report.
    const std::vector<Fall> faelle = {
        {"stoppe twice", {gestoppt, gestoppt}, {gestoppt}, gestoppt, false},
        {"bereit twice", {bereit, bereit}, {bereit}, bereit, false},
        {"startet again is ignored", {startet}, {}, startet, false},
        {"stoppe after a failure", {kaputt, gestoppt}, {kaputt}, kaputt, true},
        {"failure and readiness after stoppe", {gestoppt, kaputt, bereit}, {gestoppt}, gestoppt,
         false},
        {"failure when ready", {bereit, kaputt}, {bereit, kaputt}, kaputt, true},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        // Created before the block and anew for each case, so no case sees the lines of another.
        base::LogCapture capture;
        auto block = std::make_shared<Minimal>();
        Meldungen meldungen;
        meldungen.haenge(*block);
        EXPECT_EQ(block->zustand(), startet);
        for (const BausteinZustand& schritt : fall.schritte) {
            if (schritt == gestoppt) {
                block->stoppe();
            } else {
                block->setzeZustand(schritt);
            }
        }
        EXPECT_EQ(meldungen.alle(), fall.gemeldet);
        EXPECT_EQ(block->zustand(), fall.ende);
        // The whole list is compared, so a failure that comes after stoppe must leave no line at
        // all.
        const std::vector<std::string> erwartet =
            fall.geloggt ? std::vector<std::string>{"error zudadavizer mini (Minimal en→es): "
                                                    "ausgefallen: Modell fehlt"}
                         : std::vector<std::string>{};
        EXPECT_EQ(capture.lines(), erwartet);
    }
}

TEST(AppleBausteinTest, StartTaskRunsOnItsOwnThreadUntilStoppeCancelsIt) {
    auto block = std::make_shared<Minimal>();
    std::promise<std::thread::id> faden;
    std::atomic<bool> beendet{false};
    ASSERT_TRUE(block->starteAufgabe("mini-start", [&](const base::CancelToken& abbruch) {
        faden.set_value(std::this_thread::get_id());
        while (!abbruch.isCancelled()) std::this_thread::sleep_for(1ms);
        beendet = true;
    }));
    // Waiting for the id also ensures that the first task is running when the second one is
    // refused.
    EXPECT_NE(faden.get_future().get(), std::this_thread::get_id());
    // One start task per block.
    EXPECT_FALSE(block->starteAufgabe("zweite", [](const base::CancelToken&) {}));
    block->stoppe();
    // The task writes to locals of this test by reference, so its end is awaited here; stoppe need
    // not have waited for it.
    EXPECT_TRUE(test::waitUntil([&] { return beendet.load(); }, 10s));
}

TEST(AppleBausteinTest, StartTaskHoldsTheBlockWeaklyAndItsEndCancelsTheTask) {
    auto block = std::make_shared<Minimal>();
    const std::weak_ptr<Minimal> schwach = block;
    std::promise<void> laeuft;
    // Starts as true, so only the task itself can make the check at the end pass.
    std::atomic<bool> sahBlock{true};
    // The task gets the weak pointer alone. A strong copy would keep the block alive through the
    // reset, and the loop would wait for a cancel that never comes.
    block->starteAufgabe("mini-start", [&, schwach](const base::CancelToken& abbruch) {
        laeuft.set_value();
        while (!abbruch.isCancelled()) std::this_thread::sleep_for(1ms);
        sahBlock = schwach.lock() != nullptr;
    });
    laeuft.get_future().wait();
    // Dropping the last owner cancels the task and waits for it.
    block.reset();
    // Read without any waiting, which works only because the reset returns after the task has
    // ended.
    EXPECT_FALSE(sahBlock.load());
}

TEST(AppleBausteinTest, SubordinateStartTaskRunsAtBatchPriority) {
    for (const bool nachrangig : {false, true}) {
        SCOPED_TRACE(nachrangig);
        auto block = std::make_shared<Minimal>();
        // Set before the task starts, so the flag already holds when the new thread picks its
        // priority.
        block->setNachrangig(nachrangig);
        std::promise<int> art;
        block->starteAufgabe("mini-start", [&](const base::CancelToken&) {
            // Zero means the calling thread on Linux, so the task reads its own policy and not
            // that of the test's thread.
            art.set_value(::sched_getscheduler(0));
        });
        EXPECT_EQ(art.get_future().get(), nachrangig ? SCHED_BATCH : SCHED_OTHER);
    }
}

}  // namespace
}  // namespace tessora
