// The microphone pipeline on a scripted graph: its decision and the statuses it reaches, the
// choice of the input, the default-input rule, use of the virtual microphone with its stop
// delay, the console session, the daemon's restart and the plug-in's removal. A capture needs a
// real daemon; here none is reachable, so where the decision creates one the capture fails and
// the failed status with its text is what the tests see. The running path is left to the
// session tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "NorvKamera/microphone/MicrophoneAccess.h"
#include "NorvKamera/microphone/MicrophoneLevels.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/microphone/MicrophoneRingWriter.h"
#include "NorvKamera/microphone/PrivacyModeQuelle.h"
#include "base/Log.h"
#include "base/MainQueue.h"
#include "base/QtTestApp.h"
#include "base/UserDefaults.h"
#include "microphone-ring/TestRing.h"
#include "platform/FakePipeWireGraph.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;
using Kind = MicrophonePipeline::Status::Kind;
using platform::FakePipeWireGraph;
using platform::GraphNode;
using platform::GraphNodeState;
using platform::GraphProps;

// Holds a single outstanding completion: a second request would replace the first, so the tests
// check the number of requests as well as the answer.
class FakeAccess final : public MicrophoneAccess {
public:
    MicrophoneAuthorization authorization() const override { return state; }
    void request(std::function<void(bool granted)> completion) override {
        ++requests;
        pending = std::move(completion);
    }
    // Answers the outstanding request as the user would.
    void answer(bool granted) {
        // The state changes before the completion runs, because a pipeline that decides anew on
        // the answer reads authorization() again and must find the new value.
        state = granted ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
        // The exchange empties pending before the call, so a completion that asks again can store
        // its new callback without it being wiped afterwards. A request must be outstanding, since
        // calling an empty std::function throws.
        std::exchange(pending, {})(granted);
    }

    MicrophoneAuthorization state = MicrophoneAuthorization::authorized;
    int requests = 0;
    std::function<void(bool)> pending;
};

// Keeps one observer, that of the pipeline started last. set() forwards repeated values too, so
// dropping a repeat is left to the pipeline, and a test can see whether it does.
class FakePrivacy final : public PrivacyModeQuelle {
public:
    PrivacyMode privacyMode() const override { return mode; }
    void observePrivacyMode(std::function<void(PrivacyMode)> onChange) override {
        observer = std::move(onChange);
    }
    void set(PrivacyMode next) {
        // The mode is stored before the observer runs, so privacyMode() and the value passed on
        // agree during the callback.
        mode = next;
        if (observer) observer(next);
    }

    PrivacyMode mode = PrivacyMode::live;
    std::function<void(PrivacyMode)> observer;
};

class FakeRestart final : public PipeWireRestart {
public:
    // An empty result means success. The code follows from the same field: 1 when a failure text
    // is set, otherwise 0.
    std::optional<std::string> restart(long& code) override {
        ++calls;
        code = failure ? 1 : 0;
        return failure;
    }
    int calls = 0;
    // Set: the restart fails with this step text.
    std::optional<std::string> failure;
};

// Delayed calls the test fires by hand, so no test waits on the wall clock.
struct FakeTimers {
    // Shared between the list and the cancel function that schedule() returns, so cancelling still
    // reaches the right call after the vector has grown and moved its elements.
    struct Call {
        double seconds = 0;
        std::function<void()> task;
        bool cancelled = false;
    };
    std::vector<std::shared_ptr<Call>> calls;

    std::function<void()> schedule(double seconds, std::function<void()> task) {
        auto call = std::make_shared<Call>(Call{seconds, std::move(task)});
        calls.push_back(call);
        // Cancelling marks the call and leaves it in the list; pending() and fire() skip it by
        // that mark.
        return [call] { call->cancelled = true; };
    }
    // Counts the calls still waiting with exactly this delay. Comparing doubles with == works here
    // because the tests ask for 1.0 and 2.0, which are represented exactly.
    int pending(double seconds) const {
        int count = 0;
        for (const auto& call : calls)
            count += !call->cancelled && call->seconds == seconds ? 1 : 0;
        return count;
    }
    // Fires every pending call of that length once.
    void fire(double seconds) {
        // Works on a copy, since a task may schedule another call and the push_back would
        // invalidate the loop's iterators. A call added that way is not fired in this round, even
        // if its delay matches.
        auto due = calls;
        for (const auto& call : due) {
            if (call->cancelled || call->seconds != seconds) continue;
            // Marked as done before the task runs, so the task already sees pending() without this
            // call, and a later fire() does not run it again.
            call->cancelled = true;
            call->task();
        }
    }
};

// Compares whole lines including level and category, so "info microphone X" does not count an
// error line with the same text.
int countLines(const base::LogCapture& log, const std::string& line) {
    int count = 0;
    for (const std::string& entry : log.lines()) count += entry == line ? 1 : 0;
    return count;
}

class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp writes the unique name over the six X in place and returns the same buffer. The
        // string must therefore be writable, and m_path takes its own copy before the string goes
        // out of scope.
        std::string pattern = (fs::temp_directory_path() / "tessora-pipeline-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~ScratchDir() {
        // The overload with an error code reports a failed removal through it instead of throwing,
        // which would end the program if it left a destructor.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Owns the services a pipeline runs on. services() hands out a pointer to restart and a lambda
// that captures the fixture, so the pipeline must be gone before these members are. A test
// prepares the graph, defaults, access and ring name first, then calls make() for a pipeline that
// is only constructed, or started() for one that also runs.
class MicrophonePipelineTest : public ::testing::Test {
protected:
    MicrophonePipelineTest() {
        test::qtTestApp();
        // No daemon for the capture to reach, even on a desktop that runs one.
        ::setenv("PIPEWIRE_REMOTE", "tessora-test-kein-daemon", 1);
        fs::create_directories(scratch.path() / "runtime");
    }
    ~MicrophonePipelineTest() override {
        // The pipeline goes first, then the queue is drained while graph, timers and access are
        // still alive. Tasks left behind by the pipeline thus run here and not in the next test.
        pipeline.reset();
        base::MainQueue::drain();
    }

    // Built anew for each make(), so a ringName has to be set before the pipeline is created;
    // without one the name of the test's own ring is used.
    MicrophonePipeline::Services services() {
        return MicrophonePipeline::Services{
            .defaults = defaults,
            .graph = *graph,
            .access = access,
            .ringName = ringName ? *ringName : ring.str(),
            .places = {.bundle = (scratch.path() / "kein-bundle").string(),
                       .dataHome = (scratch.path() / "data").string(),
                       .configHome = (scratch.path() / "config").string(),
                       .runtimeDir = (scratch.path() / "runtime").string()},
            .restart = &restart,
            .after = [this](double seconds, std::function<void()> task) {
                return timers.schedule(seconds, std::move(task));
            }};
    }
    // A new case of a table: no pipeline, an empty graph, empty defaults.
    void fresh() {
        // The old pipeline was built on *graph, so it must go before the graph is replaced.
        // Access, privacy, restart, timers, the signal count and the scratch folder keep their
        // state, and a table case that depends on one of them has to set it itself.
        pipeline.reset();
        graph = std::make_unique<FakePipeWireGraph>();
        // A failed ASSERT leaves only this function, which is why callers wrap fresh() in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(defaults.removeAll());
    }
    MicrophonePipeline& make() {
        pipeline = std::make_unique<MicrophonePipeline>(services());
        // Connected after construction but before start(), so the count includes the signals of
        // the start. Tests therefore take the count as a baseline and compare differences. The
        // connection ends with the pipeline, so a replaced one cannot add to the count.
        QObject::connect(pipeline.get(), &MicrophonePipeline::statusChanged,
                         [this] { ++statusSignals; });
        return *pipeline;
    }
    MicrophonePipeline& started() {
        make().start(privacy);
        // Runs what start() has left on the main queue, so a test sees the state after the start
        // has settled.
        base::MainQueue::drain();
        return *pipeline;
    }

    // An installed plug-in of that version, as the installer finds it.
    void installPlugin(const std::string& version) {
        const fs::path folder = scratch.path() / "data" / "software.ombrelon.tessora" /
                                "pipewire-0.3" / "TessoraMicrophone";
        fs::create_directories(folder);
        // The version file is the one thing written for the plug-in. Opening the stream truncates,
        // so a second call replaces the version instead of appending to it.
        std::ofstream(folder / "version") << version << "\n";
    }
    // Adds a real microphone and returns its node id. The uid goes in as node.name, the property
    // by which the tests later recognise the input; the class is plain Audio/Source, unlike that
    // of the virtual microphone.
    std::uint32_t addInput(const std::string& uid, const std::string& name, GraphProps extra = {}) {
        GraphNode node;
        node.props = {{"media.class", "Audio/Source"},
                      {"node.name", uid},
                      {"node.description", name},
                      {"audio.channels", "1"},
                      {"audio.rate", "48000"}};
        node.props.merge(extra);
        node.state = GraphNodeState::suspended;
        node.outputPorts = 1;
        return graph->addNode(std::move(node));
    }
    // Adds the device whose presence deviceFound() reports. It does not show up in inputs(): with
    // this node and one USB microphone in the graph, the start test finds a list of one.
    std::uint32_t addVirtualMicrophone(GraphNodeState state = GraphNodeState::idle) {
        GraphNode node;
        node.props = {{"media.class", "Audio/Source/Virtual"},
                      {"node.name", virtualMicrophoneUID},
                      {"node.description", "Tessora Mikrofon"},
                      {"audio.channels", "1"},
                      {"audio.rate", "48000"}};
        node.state = state;
        node.outputPorts = 1;
        return graph->addNode(std::move(node));
    }
    // Stands for a program opening or closing the node. The drain delivers what the change has put
    // on the main queue, so the caller can check the pipeline right afterwards.
    void setRunning(std::uint32_t node, bool running) {
        graph->updateNode(node, [running](GraphNode& n) {
            n.state = running ? GraphNodeState::running : GraphNodeState::idle;
        });
        base::MainQueue::drain();
    }
    // Looks for the key itself and not its value, so settings that were not saved can be told from
    // settings saved with their default values.
    bool stored(std::string_view key) const {
        const std::vector<std::string> keys = defaults.keys();
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    }
    bool ringOpened() {
        // The writer's lifecycle mutex is held while opened() is read. A pipeline must exist, as
        // the pointer is not checked.
        std::lock_guard lock(pipeline->ringWriter().lifecycle);
        return pipeline->ringWriter().opened();
    }
    // Whether the pipeline asked the session manager to make the virtual microphone the default.
    bool madeVirtualDefault() const {
        // The graph keeps its calls, so once this is true it stays true until fresh() brings a new
        // graph. A test that expects false therefore needs a fresh one per case.
        for (const auto& call : graph->metadataCalls) {
            if (call.key == "default.configured.audio.source" && call.value &&
                call.value->find(virtualMicrophoneUID) != std::string::npos)
                return true;
        }
        return false;
    }

    base::UserDefaults defaults = base::UserDefaults::inMemory();
    // Held by pointer so that fresh() can replace the whole graph, subscribers and recorded calls
    // included.
    std::unique_ptr<FakePipeWireGraph> graph = std::make_unique<FakePipeWireGraph>();
    FakeAccess access;
    FakePrivacy privacy;
    FakeRestart restart;
    FakeTimers timers;
    ScratchDir scratch;
    testing::TestRingName ring;
    // Replaces the name of the test ring when set, which lets a test ask for a name the system
    // refuses.
    std::optional<std::string> ringName;
    // Declared after the services it uses, so by the reverse order of destruction it would go
    // before them even without the explicit reset.
    std::unique_ptr<MicrophonePipeline> pipeline;
    int statusSignals = 0;
};

// --- Construction and start ---

TEST_F(MicrophonePipelineTest, ConstructionOpensObservesAndCapturesNothing) {
    auto stored =
        MicrophoneSettings{.inputUID = "usb-mic", .delayMs = 120, .muteWhenPrivate = false};
    ASSERT_TRUE(MicrophoneSettingsStore(defaults).save(stored));
    addInput("usb-mic", "USB-Mikrofon");
    MicrophonePipeline& p = make();
    // The constructor already loads the saved settings; the checks below show that the device side
    // waits for start().
    EXPECT_EQ(p.settings(), stored);
    EXPECT_FALSE(p.started());
    EXPECT_EQ(p.status(), MicrophonePipeline::Status::of(Kind::idle));
    // The graph holds an input at this point, so an empty list means it has not been read yet, not
    // that there is none.
    EXPECT_TRUE(p.inputs().empty());
    EXPECT_FALSE(p.deviceFound());
    EXPECT_FALSE(ringOpened());
    EXPECT_EQ(graph->subscriberCount(), 0u);
    EXPECT_EQ(p.outputLatency(), 0);
    EXPECT_EQ(p.privacy(), PrivacyMode::live);
    EXPECT_TRUE(p.onConsole());
    EXPECT_EQ(p.levels().input(), 0);
    EXPECT_EQ(p.levels().output(), 0);
}

TEST_F(MicrophonePipelineTest, StartRunsOnceAndWithoutUseIsIdleWithTheRealMicrophoneOff) {
    addVirtualMicrophone();
    addInput("usb-mic", "USB-Mikrofon");
    base::LogCapture log;
    MicrophonePipeline& p = started();
    EXPECT_TRUE(p.started());
    EXPECT_TRUE(p.deviceFound());
    ASSERT_EQ(p.inputs().size(), 1u);
    EXPECT_EQ(p.inputs().front().uid, "usb-mic");
    EXPECT_TRUE(ringOpened());
    EXPECT_EQ(p.status(), MicrophonePipeline::Status::of(Kind::idle));
    EXPECT_EQ(p.statusText().toStdString(),
              "Bereit – kein Programm nutzt das Mikrofon, das echte ist aus");
    EXPECT_EQ(p.capture(), nullptr);
    EXPECT_EQ(countLines(log, "info microphone Virtuelles Mikrofon gefunden"), 1);

    const std::size_t subscribers = graph->subscriberCount();
    // A second start must not subscribe again, or one graph change would be handled twice. The
    // unchanged subscriber count and the single log line show that it returns without effect.
    p.start(privacy);
    EXPECT_EQ(graph->subscriberCount(), subscribers);
    EXPECT_EQ(countLines(log, "info microphone Virtuelles Mikrofon gefunden"), 1);
}

// --- The decision ---

struct DecisionCase {
    const char* name;
    // The defaults describe the situation in which nothing stands in the way of a capture, so a
    // row names just what it changes. testing is on because without a need the decision ends at
    // idle before the other conditions can show.
    bool onConsole = true;
    bool testing = true;
    PrivacyMode privacy = PrivacyMode::live;
    bool muteWhenPrivate = true;
    bool muted = false;
    bool withInput = true;
    MicrophoneAuthorization access = MicrophoneAuthorization::authorized;
    // With the defaults the capture is tried, and without a daemon that ends in failed. Here
    // failed thus means that the decision let the capture through.
    Kind expected = Kind::failed;
};

TEST_F(MicrophonePipelineTest, EachCheckOfTheDecisionGivesItsStatus) {
    // Rows that combine two conditions fix the order of the checks. With privacy frozen and the
    // hand mute on, the result must be muted and not mutedByHand, so privacy is asked first.
    const std::vector<DecisionCase> cases{
        {.name = "nothing needs the microphone", .testing = false, .expected = Kind::idle},
        {.name = "another user at the screen", .onConsole = false, .expected = Kind::otherUser},
        {.name = "privacy frozen, mute when private",
         .privacy = PrivacyMode::frozen,
         .expected = Kind::muted},
        {.name = "privacy black, mute when private",
         .privacy = PrivacyMode::black,
         .expected = Kind::muted},
        // The capture is tried, and fails only for want of a daemon.
        {.name = "privacy away, no mute when private",
         .privacy = PrivacyMode::away,
         .muteWhenPrivate = false,
         .expected = Kind::failed},
        {.name = "muted by hand", .muted = true, .expected = Kind::mutedByHand},
        {.name = "muted and privacy: privacy first",
         .privacy = PrivacyMode::frozen,
         .muted = true,
         .expected = Kind::muted},
        {.name = "no input", .withInput = false, .expected = Kind::noInput},
        {.name = "access denied",
         .access = MicrophoneAuthorization::denied,
         .expected = Kind::permissionDenied},
        {.name = "access restricted",
         .access = MicrophoneAuthorization::restricted,
         .expected = Kind::permissionDenied},
        {.name = "everything allows it", .expected = Kind::failed},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fresh());
        if (c.withInput) addInput("usb-mic", "USB-Mikrofon");
        access.state = c.access;
        // Assigned directly and not through set(): from the second case on, the stored observer
        // belongs to the previous pipeline, which is already destroyed. The new pipeline picks the
        // mode up when it starts.
        privacy.mode = c.privacy;
        ASSERT_TRUE(MicrophoneSettingsStore(defaults).save({.muteWhenPrivate = c.muteWhenPrivate}));
        MicrophonePipeline& p = started();
        p.setOnConsole(c.onConsole);
        p.setMuted(c.muted);
        // The need is set last, so the pass it triggers sees console and mute as the case wants
        // them. In the idle case this sets false again, which starts no new decision.
        p.setTesting(c.testing);
        EXPECT_EQ(p.status().kind, c.expected) << p.statusText().toStdString();
        EXPECT_EQ(p.capture(), nullptr);
    }
}

TEST_F(MicrophonePipelineTest, EveryNeedStartsTheDecisionAndAFailedCaptureSaysWhy) {
    using Setter = void (MicrophonePipeline::*)(bool);
    // Pointers to the setters let the three needs go through identical steps; each alone must be
    // enough to start a capture, and ending it must lead back to idle.
    const std::vector<std::pair<const char*, Setter>> needs{
        {"testing", &MicrophonePipeline::setTesting},
        {"recordingClip", &MicrophonePipeline::setRecordingClip},
        {"transcribing", &MicrophonePipeline::setTranscribing},
    };
    for (const auto& [name, set] : needs) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(fresh());
        addInput("usb-mic", "USB-Mikrofon");
        base::LogCapture log;
        MicrophonePipeline& p = started();
        (p.*set)(true);
        ASSERT_EQ(p.status().kind, Kind::failed);
        const std::string text = p.statusText().toStdString();
        // rfind with position 0 finds the prefix only at the very start. The text is compared up
        // to the minus sign, which leaves the error number open.
        EXPECT_EQ(text.rfind("Aufnahmestrom anlegen fehlgeschlagen (PipeWire -", 0), 0u) << text;
        // The log line carries the same text as the status, so both are checked against one
        // string.
        EXPECT_EQ(countLines(log, "error microphone Aufnahme startet nicht: " + text), 1);
        EXPECT_EQ(p.capture(), nullptr);
        // The need ends: idle again.
        (p.*set)(false);
        EXPECT_EQ(p.status().kind, Kind::idle);
    }
}

TEST_F(MicrophonePipelineTest, ThePrivacyModeIsFollowedAndRepeatsAreDropped) {
    addInput("usb-mic", "USB-Mikrofon");
    MicrophonePipeline& p = started();
    p.setTesting(true);
    // A precondition: the capture has been tried, so the change to muted below comes from the
    // privacy mode.
    ASSERT_EQ(p.status().kind, Kind::failed);
    privacy.set(PrivacyMode::frozen);
    EXPECT_EQ(p.privacy(), PrivacyMode::frozen);
    EXPECT_EQ(p.status().kind, Kind::muted);
    const int seen = statusSignals;
    // The fake passes the repeated value on, so an unchanged count means that the pipeline itself
    // dropped it before deciding.
    privacy.set(PrivacyMode::frozen);
    EXPECT_EQ(statusSignals, seen);
    privacy.set(PrivacyMode::live);
    EXPECT_EQ(p.status().kind, Kind::failed);
}

TEST_F(MicrophonePipelineTest, EveryPassThatReachesAStatusNotifiesEvenWithTheSameValue) {
    MicrophonePipeline& p = started();
    // The start has already sent signals of its own, so the two passes are counted from here.
    const int before = statusSignals;
    p.updateCapture(false);
    p.updateCapture(false);
    EXPECT_EQ(p.status().kind, Kind::idle);
    // The status is idle before and after both passes, so the two signals come from the passes
    // themselves. Listeners must not take a signal as proof of a new value.
    EXPECT_EQ(statusSignals, before + 2);
}

TEST_F(MicrophonePipelineTest, AnUndeterminedAccessIsAskedForOnceAndTheStatusWaitsForTheAnswer) {
    addInput("usb-mic", "USB-Mikrofon");
    access.state = MicrophoneAuthorization::notDetermined;
    base::LogCapture log;
    MicrophonePipeline& p = started();
    // Three triggers follow while the question is open. They must neither ask again nor move the
    // status, because there is no answer yet to decide on.
    p.setTesting(true);
    p.setRecordingClip(true);
    p.updateCapture(true);
    EXPECT_EQ(access.requests, 1);
    EXPECT_EQ(countLines(log, "info microphone Frage nach dem Mikrofon-Zugriff"), 1);
    // Still the value of the last status branch before the question.
    EXPECT_EQ(p.status().kind, Kind::idle);

    access.answer(true);
    // The answer itself starts a new decision without a further trigger: access is now authorized,
    // the capture is tried, and here it fails.
    EXPECT_EQ(p.status().kind, Kind::failed);
    EXPECT_EQ(access.requests, 1);
}

TEST_F(MicrophonePipelineTest, AnAnswerAfterThePipelineIsGoneDoesNothing) {
    addInput("usb-mic", "USB-Mikrofon");
    access.state = MicrophoneAuthorization::notDetermined;
    started().setTesting(true);
    // Makes sure that a completion really is outstanding; otherwise answer() below would call an
    // empty function and throw.
    ASSERT_TRUE(access.pending);
    pipeline.reset();
    // No expectation follows because the call is the test: the completion outlives the pipeline
    // and must not touch it.
    access.answer(false);
}

TEST_F(MicrophonePipelineTest, ARefusedAccessIsLoggedOnceHoweverOftenItIsMet) {
    addInput("usb-mic", "USB-Mikrofon");
    access.state = MicrophoneAuthorization::denied;
    base::LogCapture log;
    MicrophonePipeline& p = started();
    p.setTesting(true);
    p.updateCapture(false);
    // Switching from denied to restricted is still the same refusal for the log, so it must not
    // write a second line.
    access.state = MicrophoneAuthorization::restricted;
    p.updateCapture(true);
    EXPECT_EQ(p.status().kind, Kind::permissionDenied);
    EXPECT_EQ(countLines(log, "error microphone Mikrofon-Zugriff verweigert"), 1);
    // A refusal is final for the pipeline: it asks only while the access is undetermined.
    EXPECT_EQ(access.requests, 0);
    EXPECT_EQ(p.statusText().toStdString(),
              "Mikrofon-Zugriff verweigert (Einstellungen › Datenschutz › Mikrofon)");
}

TEST_F(MicrophonePipelineTest, ARingThatCannotBeMadeFailsAndTheNextTriggerTriesAgain) {
    // The name of a shared memory object may have a slash only at its start. The second one makes
    // Linux refuse it with EINVAL, which is the errno 22 in the log lines below.
    ringName = "/qtz.tessora.mic-test/nested";
    addInput("usb-mic", "USB-Mikrofon");
    base::LogCapture log;
    MicrophonePipeline& p = started();
    p.setTesting(true);
    EXPECT_EQ(p.status(), MicrophonePipeline::Status::failed(
                              "Gemeinsamer Speicher für das Plug-in lässt sich nicht anlegen"));
    // How many passes have tried the ring by now is left open, with one as the minimum. The next
    // trigger is then measured against this number and must add exactly one attempt.
    const int attempts = countLines(log, "error microphone Ring nicht offen: errno 22");
    EXPECT_GE(attempts, 1);
    p.setRecordingClip(true);
    EXPECT_EQ(countLines(log, "error microphone Ring nicht offen: errno 22"), attempts + 1);
    EXPECT_EQ(p.status().kind, Kind::failed);
}

TEST_F(MicrophonePipelineTest, WhileRemovingTheDecisionChangesNothing) {
    addInput("usb-mic", "USB-Mikrofon");
    MicrophonePipeline& p = started();
    p.setRemoving(true);
    const int before = statusSignals;
    // The need would otherwise lead to a capture and to failed, as in the tests above. An
    // unchanged count shows that the pass ended before it set a status.
    p.setTesting(true);
    EXPECT_EQ(statusSignals, before);
    EXPECT_EQ(p.status().kind, Kind::idle);
}

// --- Fields and their assignment rules ---

TEST_F(MicrophonePipelineTest, TheSameSettingsAreNotSavedAndOthersAre) {
    MicrophonePipeline& p = started();
    int notified = 0;
    QObject::connect(&p, &MicrophonePipeline::settingsChanged, [&] { ++notified; });
    // Equal settings still send the signal but are not written, so the key stays absent from the
    // defaults.
    p.setSettings(p.settings());
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(stored(MicrophoneSettingsStore::key));

    MicrophoneSettings changed = p.settings();
    changed.delayMs = 150;
    p.setSettings(changed);
    EXPECT_EQ(notified, 2);
    // Read back from the defaults and not from the pipeline, which shows that the change was
    // really stored.
    EXPECT_EQ(MicrophoneSettingsStore::read(defaults), changed);
}

TEST_F(MicrophonePipelineTest, AnEffectChangeNeedsNoNewDecision) {
    addInput("usb-mic", "USB-Mikrofon");
    MicrophonePipeline& p = started();
    p.setTesting(true);
    int effects = 0;
    QObject::connect(&p, &MicrophonePipeline::effectChanged, [&] { ++effects; });
    const int before = statusSignals;
    p.setEffect(MicrophoneEffect::funk);
    // Setting the same effect again still notifies, hence two signals. Neither call may start a
    // decision, although testing is on and a decision would send a status signal.
    p.setEffect(MicrophoneEffect::funk);
    EXPECT_EQ(p.effect(), MicrophoneEffect::funk);
    EXPECT_EQ(effects, 2);
    EXPECT_EQ(statusSignals, before);
}

TEST_F(MicrophonePipelineTest, FlagsDecideAnewOnlyWhenTheyChange) {
    MicrophonePipeline& p = started();
    int testingSignals = 0;
    QObject::connect(&p, &MicrophonePipeline::testingChanged, [&] { ++testingSignals; });
    const int before = statusSignals;
    // The value is already false: the property signal is sent all the same, but no decision
    // follows. Setting muted from false to true below costs exactly one pass.
    p.setTesting(false);
    EXPECT_EQ(testingSignals, 1);
    EXPECT_EQ(statusSignals, before);
    p.setMuted(true);
    EXPECT_EQ(statusSignals, before + 1);
}

TEST_F(MicrophonePipelineTest, TheSpeakingConnectionIsKeptAndASecondSetOfTheSameDoesNothing) {
    MicrophonePipeline& p = started();
    // Works through the SprechAnschlussZiel base, the interface the pipeline offers for this
    // connection.
    SprechAnschlussZiel& ziel = p;
    EXPECT_EQ(ziel.zudadavizer(), nullptr);
    const int before = statusSignals;
    // Null replaces null, so nothing changes and no new decision may follow.
    ziel.setZudadavizer(nullptr);
    EXPECT_EQ(statusSignals, before);
}

// --- The input choice ---

TEST_F(MicrophonePipelineTest, TheAutomaticInputTakesTheFirstThatApplies) {
    struct Case {
        const char* name;
        const char* defaultSource;  // default.audio.source
        const char* realDefault;    // microphone.realDefaultUID
        const char* expected;
    };
    // The rows follow the order of preference. In the first both defaults are set and the system's
    // usb-b wins over the remembered usb-a. In the second the system default is the virtual
    // microphone itself, which cannot be its own source, so usb-a is taken. In the last two no
    // usable default is left, and pci wins although it was added after both USB inputs.
    const std::vector<Case> cases{
        {"the system default", "usb-b", "usb-a", "usb-b"},
        {"the remembered real default when the virtual one is the default", virtualMicrophoneUID,
         "usb-a", "usb-a"},
        {"the first built-in", nullptr, nullptr, "pci"},
        {"a default that names nothing: the first built-in", "gone", nullptr, "pci"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fresh());
        addInput("usb-a", "USB A");
        addInput("usb-b", "USB B");
        const auto card = graph->addDevice({{"device.form-factor", "internal"}});
        const auto pci = addInput("pci", "Eingebaut");
        // An input counts as built-in through its device, whose form factor is internal. The node
        // carries no such mark itself, so it has to be linked to the card added before it.
        graph->updateNode(pci, [card](GraphNode& n) { n.device = card; });
        addVirtualMicrophone();
        // A null pointer leaves the default unset. Otherwise the value is a JSON object with the
        // node's name, such as {"name":"usb-b"}.
        if (c.defaultSource)
            graph->setDefault("default.audio.source",
                              std::string(R"({"name":")") + c.defaultSource + R"("})");
        if (c.realDefault)
            ASSERT_TRUE(defaults.setText(MicrophoneDefaultInput::realDefaultKey, c.realDefault));
        MicrophonePipeline& p = started();
        ASSERT_TRUE(p.automaticInput());
        EXPECT_EQ(p.automaticInput()->uid, c.expected);
        EXPECT_EQ(p.automaticInputName(), p.automaticInput()->name);
        EXPECT_EQ(p.automaticInputLabel().toStdString(),
                  "Automatisch (" + p.automaticInput()->name + ")");
    }
}

TEST_F(MicrophonePipelineTest, WithoutBuiltInTheFirstInputAndWithoutInputsNone) {
    MicrophonePipeline& p = started();
    EXPECT_FALSE(p.automaticInput());
    EXPECT_FALSE(p.automaticInputName());
    // Without an input the label drops the part in brackets instead of showing an empty pair.
    EXPECT_EQ(p.automaticInputLabel().toStdString(), "Automatisch");
    addInput("usb-a", "USB A");
    addInput("usb-b", "USB B");
    // Reads the device list directly, so the new inputs are there without draining the main queue.
    p.refreshDevices();
    ASSERT_TRUE(p.automaticInput());
    // Neither input is linked to an internal device and no default is set, so the first one in the
    // list is taken.
    EXPECT_EQ(p.automaticInput()->uid, "usb-a");
}

TEST_F(MicrophonePipelineTest, AMissingChosenInputFallsBackUntilItComesBack) {
    addInput("usb-a", "USB A");
    // The chosen input is not in the graph yet. The pipeline uses the automatic one meanwhile and
    // keeps the choice, so usb-b is selected again as soon as its node appears.
    ASSERT_TRUE(MicrophoneSettingsStore(defaults).save({.inputUID = "usb-b"}));
    MicrophonePipeline& p = started();
    ASSERT_TRUE(p.selectedInput());
    EXPECT_EQ(p.selectedInput()->uid, "usb-a");
    const std::uint32_t back = addInput("usb-b", "USB B");
    base::MainQueue::drain();  // the device list's change refreshes the inputs
    ASSERT_TRUE(p.selectedInput());
    EXPECT_EQ(p.selectedInput()->uid, "usb-b");
    // The input's id is the node's serial and not its node id: PipeWire can give an old node id to
    // a new object, while a serial is not reused.
    EXPECT_EQ(p.selectedInput()->id, graph->snapshot()->node(back)->serial);
}

// --- The default input ---

TEST_F(MicrophonePipelineTest, TheVirtualMicrophoneBecomesTheDefaultOnlyFromVersionFourOn) {
    // The version must be a whole number of at least 4. "12" shows that numbers are compared,
    // since as text it would sort before "4". "+5" passes with its sign, "4.1" fails because of
    // what follows the 4, and "?" is no number.
    const std::vector<std::pair<std::string, bool>> cases{
        {"3", false}, {"4", true},    {"12", true},  {"+5", true},
        {"?", false}, {"4.1", false}, {"-7", false},
    };
    for (const auto& [version, expected] : cases) {
        SCOPED_TRACE(version);
        ASSERT_NO_FATAL_FAILURE(fresh());
        // The scratch folder survives fresh(), so the plug-in of the previous case is removed by
        // hand.
        fs::remove_all(scratch.path() / "data");
        installPlugin(version);
        addInput("usb-mic", "USB-Mikrofon");
        addVirtualMicrophone();
        // Starting is enough to take over the default; no program has to use the microphone and no
        // test has to run.
        started();
        EXPECT_EQ(madeVirtualDefault(), expected);
    }
}

TEST_F(MicrophonePipelineTest, NoDefaultSwitchWithoutInputsOrWithRefusedAccessOrUnwanted) {
    struct Case {
        const char* name;
        bool withInput = true;
        MicrophoneAuthorization access = MicrophoneAuthorization::authorized;
        bool systemDefault = true;
        bool expected = false;
    };
    // Each of the first three rows has one reason against the switch. The last shows that an open
    // question is not a refusal: the default is switched before the user has answered.
    const std::vector<Case> cases{
        {.name = "no inputs", .withInput = false},
        {.name = "access denied", .access = MicrophoneAuthorization::denied},
        {.name = "not wanted", .systemDefault = false},
        {.name = "access not yet determined",
         .access = MicrophoneAuthorization::notDetermined,
         .expected = true},
    };
    // Installed once for the whole table, because fresh() leaves the scratch folder alone. The
    // version meets the minimum, so it cannot be the reason for a missing switch.
    installPlugin("4");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fresh());
        access.state = c.access;
        ASSERT_TRUE(MicrophoneSettingsStore(defaults).save({.systemDefault = c.systemDefault}));
        if (c.withInput) addInput("usb-mic", "USB-Mikrofon");
        addVirtualMicrophone();
        MicrophonePipeline& p = started();
        // Triggers another pass after the start, so a switch that came only with a need would be
        // noticed too.
        p.setTesting(true);
        EXPECT_EQ(madeVirtualDefault(), c.expected);
    }
}

TEST_F(MicrophonePipelineTest, SwitchingSystemDefaultResetsTheTakeoversBeforeDeciding) {
    installPlugin("4");
    addInput("usb-mic", "USB-Mikrofon");
    addVirtualMicrophone();
    MicrophonePipeline& p = started();
    ASSERT_TRUE(madeVirtualDefault());
    // The list has to hold an entry before the setting changes, or finding it empty afterwards
    // would prove nothing.
    ASSERT_FALSE(p.defaultInput().takeovers().empty());
    MicrophoneSettings off = p.settings();
    off.systemDefault = false;
    p.setSettings(off);
    // Turning the wish off forgets the takeovers made so far, and no conflict may be left over
    // from them.
    EXPECT_TRUE(p.defaultInput().takeovers().empty());
    EXPECT_FALSE(p.defaultInput().conflict());
    EXPECT_FALSE(p.defaultConflict());
}

// --- Use of the virtual microphone ---

TEST_F(MicrophonePipelineTest, UseEndsOneSecondAfterTheLastProgramAndAQuickReturnKeepsIt) {
    addInput("usb-mic", "USB-Mikrofon");
    const std::uint32_t virtualMic = addVirtualMicrophone();
    base::LogCapture log;
    MicrophonePipeline& p = started();
    ASSERT_TRUE(p.deviceFound());

    setRunning(virtualMic, true);
    EXPECT_TRUE(p.inUse());
    // Use by a program is a need like testing: the decision runs and tries the capture, which
    // fails here.
    EXPECT_EQ(p.status().kind, Kind::failed);
    EXPECT_EQ(countLines(log, "info microphone Ein Programm nutzt das virtuelle Mikrofon"), 1);

    // Closed and reopened within the second: no end of use.
    setRunning(virtualMic, false);
    // The end of use waits for the one-second delay, so the microphone still counts as used
    // although no program has it open.
    EXPECT_TRUE(p.inUse());
    EXPECT_EQ(timers.pending(1.0), 1);
    p.checkUsage();
    EXPECT_EQ(timers.pending(1.0), 1);  // a pending delay is never restarted
    setRunning(virtualMic, true);
    // The return cancels the waiting call. Left in place, it would later end a use that has
    // resumed.
    EXPECT_EQ(timers.pending(1.0), 0);
    EXPECT_TRUE(p.inUse());
    EXPECT_EQ(countLines(log, "info microphone Ein Programm nutzt das virtuelle Mikrofon"), 1);

    setRunning(virtualMic, false);
    // Now the delay runs out with no program back: use ends, the end is logged once and the
    // decision returns to idle.
    timers.fire(1.0);
    EXPECT_FALSE(p.inUse());
    EXPECT_EQ(p.status().kind, Kind::idle);
    EXPECT_EQ(countLines(log, "info microphone Kein Programm nutzt das virtuelle Mikrofon mehr"),
              1);
}

TEST_F(MicrophonePipelineTest, TheVirtualMicrophoneGoingIsLoggedAndEndsItsObserver) {
    const std::uint32_t virtualMic = addVirtualMicrophone();
    base::LogCapture log;
    MicrophonePipeline& p = started();
    ASSERT_TRUE(p.deviceFound());
    // active() tells whether the node is being watched, not whether it is in use; no program is
    // running here.
    EXPECT_TRUE(p.usage().active());
    graph->removeNode(virtualMic);
    base::MainQueue::drain();
    EXPECT_FALSE(p.deviceFound());
    // The watch must end with its node, as it has nothing left to observe.
    EXPECT_FALSE(p.usage().active());
    EXPECT_EQ(countLines(log, "info microphone Virtuelles Mikrofon fehlt"), 1);
}

// --- Session, daemon restart, plug-in ---

TEST_F(MicrophonePipelineTest, LeavingTheConsoleClosesTheRingAndComingBackReopensIt) {
    addInput("usb-mic", "USB-Mikrofon");
    addVirtualMicrophone();
    base::LogCapture log;
    MicrophonePipeline& p = started();
    p.setTesting(true);
    ASSERT_TRUE(ringOpened());

    p.setOnConsole(false);
    EXPECT_EQ(p.status().kind, Kind::otherUser);
    EXPECT_EQ(p.statusText().toStdString(),
              "Ein anderer Benutzer ist am Bildschirm – dieses Mikrofon bleibt aus");
    EXPECT_FALSE(ringOpened());
    // Closing also removes the shared memory object, so its name can no longer be found by others.
    EXPECT_FALSE(testing::objectStatus(ring).exists);
    EXPECT_FALSE(p.usage().active());
    EXPECT_EQ(countLines(log, "info microphone Sitzung im Hintergrund"), 1);
    // The same value again is no change of session and must not be logged a second time.
    p.setOnConsole(false);
    EXPECT_EQ(countLines(log, "info microphone Sitzung im Hintergrund"), 1);

    p.setOnConsole(true);
    EXPECT_TRUE(ringOpened());
    EXPECT_TRUE(testing::objectStatus(ring).exists);
    EXPECT_TRUE(p.usage().active());
    // The need set before leaving has been kept, so coming back tries the capture without a new
    // trigger.
    EXPECT_EQ(p.status().kind, Kind::failed);
    EXPECT_EQ(countLines(log, "info microphone Sitzung am Bildschirm"), 1);
}

TEST_F(MicrophonePipelineTest, ADaemonRestartRebuildsTheObserverAndRestartsAnActiveWatchOnly) {
    const std::uint32_t virtualMic = addVirtualMicrophone();
    base::LogCapture log;
    MicrophonePipeline& p = started();
    ASSERT_TRUE(p.usage().active());
    // Losing and restoring the connection is how a restart of the daemon looks to the pipeline; it
    // reacts when the queue is drained.
    graph->loseConnection();
    graph->restore();
    base::MainQueue::drain();
    EXPECT_EQ(countLines(log, "info microphone PipeWire neu gestartet"), 1);
    EXPECT_TRUE(p.usage().active());
    EXPECT_TRUE(p.deviceFound());
    // The rebuilt observer hears the virtual microphone again.
    setRunning(virtualMic, true);
    EXPECT_TRUE(p.inUse());

    // With the watch off (another user at the screen) a restart leaves it off.
    p.setOnConsole(false);
    // Called directly, as the graph would report it. Switching the watch back on here would make a
    // session in the background listen to the microphone.
    p.audioServerRestarted();
    EXPECT_FALSE(p.usage().active());
}

TEST_F(MicrophonePipelineTest, TheCompleteUninstallLeavesThePipelineInertWithoutItsSettings) {
    installPlugin("4");
    addInput("usb-mic", "USB-Mikrofon");
    addVirtualMicrophone();
    MicrophonePipeline& p = started();
    MicrophoneSettings changed = p.settings();
    changed.delayMs = 100;
    p.setSettings(changed);
    p.setTesting(true);
    // The settings must really be stored first, so that their absence after the uninstall means
    // they were deleted.
    ASSERT_TRUE(stored(MicrophoneSettingsStore::key));

    // A successful uninstall ends the test need, closes the ring, deletes the settings and
    // restarts the daemon once.
    EXPECT_TRUE(p.removeDriver());
    EXPECT_TRUE(p.removing());
    EXPECT_FALSE(p.testing());
    EXPECT_FALSE(ringOpened());
    EXPECT_FALSE(stored(MicrophoneSettingsStore::key));
    EXPECT_EQ(restart.calls, 1);
    const int before = statusSignals;
    // removing() stays true after success, so later triggers change nothing. After removePlugin()
    // it is false again.
    p.setTesting(true);
    EXPECT_EQ(statusSignals, before);
}

TEST_F(MicrophonePipelineTest, RemovingThePluginEndsUseAndRefreshesTwoSecondsLater) {
    installPlugin("4");
    const std::uint32_t virtualMic = addVirtualMicrophone();
    addInput("usb-mic", "USB-Mikrofon");
    MicrophonePipeline& p = started();
    setRunning(virtualMic, true);
    ASSERT_TRUE(p.inUse());

    p.removePlugin();
    EXPECT_FALSE(p.removing());
    // No timer has been fired, so use ends with the removal itself and does not wait for the
    // one-second delay.
    EXPECT_FALSE(p.inUse());
    EXPECT_FALSE(ringOpened());
    EXPECT_EQ(p.status().kind, Kind::idle);
    // The refresh is scheduled and left unfired; the state checked below is already updated
    // without it.
    EXPECT_EQ(timers.pending(2.0), 1);
    EXPECT_NE(p.driver().state().kind, MicrophoneDriverInstaller::State::Kind::installed);
}

TEST_F(MicrophonePipelineTest, AFailedRemovalOrInstallLeavesThePipelineWorking) {
    installPlugin("4");
    addInput("usb-mic", "USB-Mikrofon");
    addVirtualMicrophone();
    MicrophonePipeline& p = started();
    MicrophoneSettings changed = p.settings();
    changed.delayMs = 100;
    p.setSettings(changed);
    // The text makes the fake restart report failure, so the removal fails at that step.
    restart.failure = "systemctl --user restart endete mit Status 1";

    EXPECT_FALSE(p.removeDriver());
    // A failed removal takes the removing mark back, or the pipeline would ignore its triggers
    // from then on. The settings are kept as well, since they go only with a successful uninstall.
    EXPECT_FALSE(p.removing());
    EXPECT_TRUE(stored(MicrophoneSettingsStore::key));
    EXPECT_TRUE(p.driver().lastError());
    p.setTesting(true);
    EXPECT_EQ(p.status().kind, Kind::failed);  // decides again: the capture is tried

    // The app carries no plug-in here, so installing fails and no refresh is scheduled.
    EXPECT_FALSE(p.installPlugin());
    EXPECT_EQ(timers.pending(2.0), 0);
}

// --- Status and levels ---

TEST(MicrophonePipelineStatusTest, EqualityAndTexts) {
    test::qtTestApp();
    using Status = MicrophonePipeline::Status;
    // The text takes part in the comparison: two running statuses with different inputs are
    // different values although their kind is the same.
    EXPECT_NE(Status::running("USB A"), Status::running("USB B"));
    EXPECT_EQ(Status::failed("x"), Status::failed("x"));
    EXPECT_NE(Status::of(Kind::muted), Status::of(Kind::mutedByHand));
    const std::vector<std::pair<Status, std::string>> texts{
        {Status::running("USB A"), "Nimmt von „USB A“ auf"},
        {Status::failed("Kaputt (1)"), "Kaputt (1)"},
        {Status::of(Kind::idle), "Bereit – kein Programm nutzt das Mikrofon, das echte ist aus"},
        {Status::of(Kind::muted), "Stumm (Privat-Knopf)"},
        {Status::of(Kind::mutedByHand), "Stumm"},
        {Status::of(Kind::noInput), "Kein Mikrofon gefunden"},
        {Status::of(Kind::permissionDenied),
         "Mikrofon-Zugriff verweigert (Einstellungen › Datenschutz › Mikrofon)"},
        {Status::of(Kind::otherUser),
         "Ein anderer Benutzer ist am Bildschirm – dieses Mikrofon bleibt aus"},
    };
    for (const auto& [status, text] : texts) EXPECT_EQ(status.text().toStdString(), text);
}

TEST(MicrophoneLevelsTest, OnlyAChangedValueNotifies) {
    test::qtTestApp();
    MicrophoneLevels levels;
    int inputs = 0;
    int outputs = 0;
    QObject::connect(&levels, &MicrophoneLevels::inputChanged, [&] { ++inputs; });
    QObject::connect(&levels, &MicrophoneLevels::outputChanged, [&] { ++outputs; });
    // Both levels start at 0, so setting 0 again is no change and sends nothing.
    levels.set(0, 0);
    EXPECT_EQ(inputs + outputs, 0);
    levels.set(0.5f, 0);
    // Traced through: the first call changes the input to 0.5, this one changes the output to
    // 0.25, and the next changes neither. That makes one signal on each side.
    levels.set(0.5f, 0.25f);
    levels.set(0.5f, 0.25f);
    EXPECT_EQ(inputs, 1);
    EXPECT_EQ(outputs, 1);
    EXPECT_EQ(levels.input(), 0.5f);
    EXPECT_EQ(levels.output(), 0.25f);
}

TEST(MicrophoneAccessTest, ProductionAccessIsAuthorizedAndAnswersAtOnce) {
    MicrophoneAccess& access = MicrophoneAccess::production();
    EXPECT_EQ(access.authorization(), MicrophoneAuthorization::authorized);
    bool answered = false;
    // The result can be read right after the call only because the completion runs before
    // request() returns. It becomes true only if the call came and access was granted.
    access.request([&](bool granted) { answered = granted; });
    EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace tessora
