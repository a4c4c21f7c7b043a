// The usage watch on a scripted graph: which recording streams count as meeting programs, when
// they record through the virtual microphone (directly or through a filter it feeds), and the
// settling delay before a direct recording is published.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>

#include "NorvKamera/microphone/MicrophoneUsageWatch.h"
#include "base/Log.h"
#include "base/MainQueue.h"
#include "base/QtTestApp.h"
#include "platform/FakePipeWireGraph.h"

namespace tessora {
namespace {

using platform::FakePipeWireGraph;
using platform::GraphLink;
using platform::GraphNode;
using platform::GraphNodeState;
using platform::GraphProps;

// This string reaches the graph only as the node.name of the source the tests treat as the virtual
// microphone. The built-in source beside it differs in node.name and description.
constexpr const char* virtualUID = "3FE82EB7-ABF5-498D-A08F-932A025039DE";

// Fixture with a virtual and a built-in source on a fake graph and a watch that starts switched
// off. A test adds recorders and links, calls settle() so the watch hears of them, and calls
// fireTimer() when a direct recording should be published.
class MicrophoneUsageWatchTest : public ::testing::Test {
protected:
    MicrophoneUsageWatchTest() {
        // The settling delay is a QTimer, which needs a Qt application to fire.
        test::qtTestApp();
        virtualMic = addSource(virtualUID, "Tessora Mikrofon");
        builtIn = addSource("alsa_input.pci-0000_00_1f.3.analog-stereo", "Eingebautes Mikrofon");
        watch.delay = 0;  // tests decide when the timer may run: drain() fires no timers
        // The signals are counted, not just noted, so a test can tell one notification from two
        // and from none.
        QObject::connect(&watch, &MicrophoneUsageWatch::viaTessoraChanged,
                         [this] { ++viaSignals; });
        QObject::connect(&watch, &MicrophoneUsageWatch::bypassingChanged,
                         [this] { ++bypassSignals; });
    }
    ~MicrophoneUsageWatchTest() override {
        // Switch off and drain while graph and watch still exist, so nothing posted to the main
        // queue outlives the objects it refers to.
        watch.setActive(false);
        base::MainQueue::drain();
    }

    std::uint32_t addSource(const std::string& uid, const std::string& name,
                            GraphProps extra = {}) {
        GraphNode node;
        node.props = {{"media.class", "Audio/Source"},
                      {"node.name", uid},
                      {"node.description", name},
                      {"audio.channels", "1"}};
        // merge() leaves keys that are already set alone, so extra can add properties such as a
        // link group but cannot replace the four above.
        node.props.merge(extra);
        node.state = GraphNodeState::running;
        return graph.addNode(std::move(node));
    }
    // A recording stream and its client, running.
    std::uint32_t addRecorder(GraphProps nodeProps, GraphProps clientProps = {}) {
        GraphNode node;
        node.props = std::move(nodeProps);
        // Set after the caller's properties are taken over, so the node is a recording stream
        // whatever nodeProps holds.
        node.props["media.class"] = "Stream/Input/Audio";
        // Each recorder gets a client of its own, so two calls stand for two separate processes.
        node.client = graph.addClient(std::move(clientProps));
        node.state = GraphNodeState::running;
        node.inputPorts = 1;
        return graph.addNode(std::move(node));
    }
    // The returned id is what removeLink() needs to take the connection away again.
    std::uint32_t link(std::uint32_t from, std::uint32_t to) {
        return graph.addLink(GraphLink{
            .outputNode = from, .inputNode = to, .state = platform::GraphLinkState::active});
    }
    // Runs what is posted to the main queue but no timers, so afterwards the watch has seen the
    // change while a direct recording is still waiting for its delay.
    void settle() { base::MainQueue::drain(); }
    // Lets the settling timer run.
    void fireTimer() {
        // The pending timer is a child of the watch, so its disappearance means it fired or was
        // stopped. With no timer running this returns at once, which lets tests call it in either
        // case. A failed ASSERT leaves only this helper; the test itself goes on.
        ASSERT_TRUE(test::pumpUntil([&] { return watch.findChild<QTimer*>() == nullptr; }));
    }
    // Compares whole lines, so level, category and text must all match exactly.
    bool logged(const std::string& line) const {
        const auto lines = capture.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // EXPECT_EQ cannot deduce a type from a bare braced list; passing it through here makes it a
    // vector.
    std::vector<std::string> via(std::vector<std::string> apps) { return apps; }

    base::LogCapture capture;
    FakePipeWireGraph graph;
    // Declared after graph and therefore destroyed before it, as the watch holds on to the graph
    // it was given.
    MicrophoneUsageWatch watch{graph};
    std::uint32_t virtualMic = 0;
    std::uint32_t builtIn = 0;
    int viaSignals = 0;
    int bypassSignals = 0;
};

// Which streams are meeting programs, and under which name.
struct IdentityCase {
    // Also becomes the test name suffix, so only letters, digits and underscores are allowed.
    const char* name;
    // Identifiers can sit on the stream or on its client, so each case fills the two separately.
    GraphProps nodeProps;
    GraphProps clientProps;
    // The exact viaTessora() list; empty means the stream is not taken for a meeting program.
    std::vector<std::string> expected;
};

// Joins the fixture with the case parameter, so every identity case starts with a fresh graph and
// watch.
class MicrophoneUsageWatchIdentity : public MicrophoneUsageWatchTest,
                                     public ::testing::WithParamInterface<IdentityCase> {};

// The stream is linked to the virtual microphone because such use is published without the delay:
// settle() is enough, and the name under test can be read straight from viaTessora().
TEST_P(MicrophoneUsageWatchIdentity, RecognisesMeetingProgramsByPrefix) {
    const auto& c = GetParam();
    watch.setActive(true);
    const auto stream = addRecorder(c.nodeProps, c.clientProps);
    link(virtualMic, stream);
    settle();
    EXPECT_EQ(watch.viaTessora(), c.expected);
    EXPECT_TRUE(watch.bypassing().empty());
}

// Some cases depend on how prefixes compete. "com.microsoft.teams2.helper" begins with both
// "com.microsoft.teams" and "com.microsoft.teams2", and the longer one must win. "us.zoom.Zoom" is
// not the published name, yet its beginning is enough to yield "us.zoom.xos", while
// "org.example.us.zoom.fake" has the same text further in and yields nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, MicrophoneUsageWatchIdentity,
    ::testing::Values(
        IdentityCase{"teams2IsNotTeams",
                     {{"application.id", "com.microsoft.teams2.helper"}},
                     {},
                     {"com.microsoft.teams2"}},
        IdentityCase{
            "teams", {{"application.id", "com.microsoft.teams"}}, {}, {"com.microsoft.teams"}},
        IdentityCase{"webKitGPUHelperIsSafari",
                     {{"application.id", "com.apple.WebKit.GPU"}},
                     {},
                     {"com.apple.Safari"}},
        IdentityCase{"avconferencedIsFaceTime",
                     {{"application.id", "com.apple.avconferenced"}},
                     {},
                     {"com.apple.FaceTime"}},
        // A native client: the binary sits on the client, and the alias names the program.
        IdentityCase{"binaryAliasOnClient",
                     {{"application.name", "pw-record"}},
                     {{"application.process.binary", "zoom"}, {"application.process.id", "4711"}},
                     {"us.zoom.xos"}},
        // A pulse stream carries the binary itself.
        IdentityCase{"pulseStream",
                     {{"application.name", "Firefox"},
                      {"application.process.binary", "firefox"},
                      {"client.api", "pipewire-pulse"}},
                     {{"client.api", "pipewire-pulse"}},
                     {"org.mozilla.firefox"}},
        IdentityCase{"flatpakAppIDAlias",
                     {{"application.name", "Slack"}},
                     {{"pipewire.access.portal.app_id", "com.slack.Slack"}},
                     {"com.tinyspeck.slackmacgap"}},
        IdentityCase{"flatpakZoomByPrefix",
                     {},
                     {{"pipewire.access.portal.app_id", "us.zoom.Zoom"}},
                     {"us.zoom.xos"}},
        IdentityCase{"plainRecorderIsNoMeeting",
                     {{"application.name", "pw-record"}},
                     {{"application.process.binary", "pw-cat"}},
                     {}},
        IdentityCase{"noIdentifiers", {}, {}, {}},
        // Prefixes match at the start only.
        IdentityCase{
            "prefixInTheMiddle", {{"application.id", "org.example.us.zoom.fake"}}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MicrophoneUsageWatchTest, DirectRecordingIsPublishedOnlyAfterTheDelay) {
    watch.setActive(true);
    const auto stream = addRecorder({{"application.id", "us.zoom.xos"}});
    link(builtIn, stream);
    // Even with a delay of 0 the timer needs a pass of the event loop, which settle() does not
    // give, so the state before publication can be observed.
    settle();
    EXPECT_TRUE(watch.bypassing().empty()) << "not before the delay";
    EXPECT_TRUE(watch.viaTessora().empty());

    fireTimer();
    const std::vector<MicrophoneUse> expected{{"us.zoom.xos", false, "Eingebautes Mikrofon"}};
    EXPECT_EQ(watch.bypassing(), expected);
    // The notice names the program and the device's description, not its node.name.
    EXPECT_TRUE(
        logged("notice microphone us.zoom.xos nimmt Eingebautes Mikrofon direkt, nicht Tessora"));

    // The stream ends: the published list empties at once.
    graph.removeNode(stream);
    // No fireTimer() here: only the appearance of a direct recording is delayed, not its end.
    settle();
    EXPECT_TRUE(watch.bypassing().empty());
}

TEST_F(MicrophoneUsageWatchTest, SwitchingToTheVirtualMicrophoneWithinTheDelayIsNeverPublished) {
    watch.setActive(true);
    const auto stream = addRecorder({{"application.id", "us.zoom.xos"}});
    // Kept so that just this link can be removed while the stream lives on, as when a user picks
    // another microphone in a running call.
    const auto direct = link(builtIn, stream);
    settle();
    // Without a timer running at this point, the check for its absence below would prove nothing.
    ASSERT_NE(watch.findChild<QTimer*>(), nullptr) << "the settling timer runs";

    graph.removeLink(direct);
    link(virtualMic, stream);
    settle();
    EXPECT_EQ(watch.findChild<QTimer*>(), nullptr) << "an empty bypass list stops the timer";
    // A leftover 0 ms timer would fire in these passes and publish the old direct link.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(watch.bypassing().empty());
    EXPECT_EQ(bypassSignals, 0);
    EXPECT_EQ(watch.viaTessora(), via({"us.zoom.xos"}));
    EXPECT_FALSE(
        logged("notice microphone us.zoom.xos nimmt Eingebautes Mikrofon direkt, nicht Tessora"));
}

// The first two streams share the prefix "com.google.Chrome" and so count as one program: one
// records directly, the other through the virtual microphone, and the latter decides. Discord,
// which only records directly, shows that the timer did publish and that Chrome's absence is not
// just an empty list.
TEST_F(MicrophoneUsageWatchTest, AProgramWithOneProcessThroughTessoraNeverBypasses) {
    watch.setActive(true);
    const auto direct = addRecorder({{"application.id", "com.google.Chrome"}});
    const auto helper = addRecorder({{"application.id", "com.google.Chrome.helper"}});
    const auto other = addRecorder({{"application.id", "com.hnc.Discord"}});
    link(builtIn, direct);
    link(virtualMic, helper);
    link(builtIn, other);
    settle();
    fireTimer();
    EXPECT_EQ(watch.viaTessora(), via({"com.google.Chrome"}));
    const std::vector<MicrophoneUse> expected{{"com.hnc.Discord", false, "Eingebautes Mikrofon"}};
    EXPECT_EQ(watch.bypassing(), expected);
}

// A filter's source (here an echo canceller) is fed by what is linked into the other members of
// its link group.
struct FilterCase {
    const char* name;
    // Chooses the source linked into the filter's input; all else in the graph stays the same.
    bool fedByVirtualMicrophone;
};

class MicrophoneUsageWatchFilter : public MicrophoneUsageWatchTest,
                                   public ::testing::WithParamInterface<FilterCase> {};

// The path is source, filterIn, filterOut, stream. No link joins filterIn to filterOut; only their
// common node.link-group does, so the watch must step from the source the stream records to the
// other member of the group and look at what feeds that one.
TEST_P(MicrophoneUsageWatchFilter, AFilterFedByTheVirtualMicrophoneCountsAsVia) {
    const auto& c = GetParam();
    // Hides the fixture's log capture of the same name within this test.
    GraphNode capture;
    capture.props = {{"media.class", "Stream/Input/Audio"},
                     {"node.name", "echo-cancel-capture"},
                     {"node.link-group", "echo-cancel-1"}};
    const auto filterIn = graph.addNode(std::move(capture));
    const auto filterOut = addSource("echo-cancel-source", "Echo-Unterdrückung",
                                     {{"node.link-group", "echo-cancel-1"}});
    link(c.fedByVirtualMicrophone ? virtualMic : builtIn, filterIn);

    // Switched on only after the filter is built and linked, so the watch must also take in what
    // the graph already holds.
    watch.setActive(true);
    const auto stream = addRecorder({{"application.id", "us.zoom.xos"}});
    link(filterOut, stream);
    settle();
    fireTimer();
    if (c.fedByVirtualMicrophone) {
        EXPECT_EQ(watch.viaTessora(), via({"us.zoom.xos"}));
        EXPECT_TRUE(watch.bypassing().empty());
    } else {
        EXPECT_TRUE(watch.viaTessora().empty());
        // The device reported is the one the program records from, the filter's source, not the
        // built-in microphone behind it.
        const std::vector<MicrophoneUse> expected{{"us.zoom.xos", false, "Echo-Unterdrückung"}};
        EXPECT_EQ(watch.bypassing(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MicrophoneUsageWatchFilter,
                         ::testing::Values(FilterCase{"fedByTessora", true},
                                           FilterCase{"fedByTheRealMicrophone", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream counts only when it is both linked to a device and running; each condition is taken
// away in turn.
TEST_F(MicrophoneUsageWatchTest, StreamsThatDoNotRecordCountAsNotRecording) {
    watch.setActive(true);
    const auto stream = addRecorder({{"application.id", "us.zoom.xos"}});
    settle();
    EXPECT_TRUE(watch.viaTessora().empty()) << "no linked device";

    link(virtualMic, stream);
    // Link and idle state are both in place before the next settle(), so the missing running state
    // is all that keeps the stream out.
    graph.updateNode(stream, [](GraphNode& node) { node.state = GraphNodeState::idle; });
    settle();
    EXPECT_TRUE(watch.viaTessora().empty()) << "not running";

    // Only the state changes here, so a state update alone must lead to a new evaluation.
    graph.updateNode(stream, [](GraphNode& node) { node.state = GraphNodeState::running; });
    settle();
    EXPECT_EQ(watch.viaTessora(), via({"us.zoom.xos"}));
}

TEST_F(MicrophoneUsageWatchTest, ANamelessDeviceIsQuestionMark) {
    GraphNode nameless;
    // Neither node.name nor node.description is set, leaving nothing to show; the "?" must appear
    // in both the published entry and the log line.
    nameless.props = {{"media.class", "Audio/Source"}, {"audio.channels", "1"}};
    const auto device = graph.addNode(std::move(nameless));
    watch.setActive(true);
    link(device, addRecorder({{"application.id", "us.zoom.xos"}}));
    settle();
    fireTimer();
    const std::vector<MicrophoneUse> expected{{"us.zoom.xos", false, "?"}};
    EXPECT_EQ(watch.bypassing(), expected);
    EXPECT_TRUE(logged("notice microphone us.zoom.xos nimmt ? direkt, nicht Tessora"));
}

// Two marks make a stream the program's own: a client whose pipewire.sec.pid is this process, or
// the property tessora.intern on the node. Both streams carry a meeting program's id and record
// directly, so without the marks they would be published.
TEST_F(MicrophoneUsageWatchTest, OwnStreamsAreNeverWatched) {
    watch.setActive(true);
    const auto ownPid = std::to_string(getpid());
    link(builtIn, addRecorder({{"application.id", "us.zoom.xos"}}, {{"pipewire.sec.pid", ownPid}}));
    link(builtIn, addRecorder({{"application.id", "us.zoom.xos"}, {"tessora.intern", "true"}}));
    settle();
    EXPECT_EQ(watch.findChild<QTimer*>(), nullptr);
    // Own streams are left out of the examined list too, not merely kept from being published.
    EXPECT_TRUE(watch.examined().empty());
    fireTimer();
    EXPECT_TRUE(watch.bypassing().empty());
}

TEST_F(MicrophoneUsageWatchTest, IdentifiersArrivingLaterAreSeenAtTheNextRefresh) {
    watch.setActive(true);
    const auto stream = addRecorder({{"application.name", "pw-record"}});
    link(virtualMic, stream);
    settle();
    EXPECT_TRUE(watch.viaTessora().empty());

    // The node gains an identifier while its link stays as it was, so the program must be worked
    // out anew from current properties rather than remembered from the first sight.
    graph.updateNode(stream, [](GraphNode& node) { node.props["application.id"] = "us.zoom.xos"; });
    settle();
    EXPECT_EQ(watch.viaTessora(), via({"us.zoom.xos"}));
}

TEST_F(MicrophoneUsageWatchTest, ExaminedListsEveryRecordingStreamOfOtherPrograms) {
    watch.setActive(true);
    const auto stream =
        addRecorder({{"application.name", "pw-record"}},
                    {{"application.process.binary", "pw-cat"}, {"application.process.id", "4242"}});
    link(builtIn, stream);
    // A playback stream is no recorder and must not show up in the list.
    GraphNode playback;
    playback.props = {{"media.class", "Stream/Output/Audio"}, {"application.name", "pw-play"}};
    graph.addNode(std::move(playback));
    settle();

    // The process id arrives as the text "4242" and is listed as a number. The identifiers come
    // from both places: "pw-cat" from the client and "pw-record" from the node. A program that is
    // no meeting program is listed as well.
    const std::vector<MicrophoneUsageWatch::Recorder> expected{
        {"pw-record", 4242, {"pw-cat", "pw-record"}, {"Eingebautes Mikrofon"}}};
    EXPECT_EQ(watch.examined(), expected);
    EXPECT_TRUE(watch.viaTessora().empty());
}

TEST_F(MicrophoneUsageWatchTest, SwitchingOffEmptiesBothListsAndNotifies) {
    // Off while off does nothing.
    watch.setActive(false);
    // The counters only go up, so a sum of 0 means neither signal was sent.
    EXPECT_EQ(viaSignals + bypassSignals, 0);

    watch.setActive(true);
    const auto viaStream = addRecorder({{"application.id", "us.zoom.xos"}});
    const auto directStream = addRecorder({{"application.id", "com.hnc.Discord"}});
    link(virtualMic, viaStream);
    link(builtIn, directStream);
    settle();
    fireTimer();
    // Both lists must hold something first, or finding them empty after switching off would say
    // nothing.
    ASSERT_FALSE(watch.viaTessora().empty());
    ASSERT_FALSE(watch.bypassing().empty());
    // Drops the notifications from filling the lists, so the counts below belong to switching off
    // alone.
    viaSignals = bypassSignals = 0;

    watch.setActive(false);
    EXPECT_TRUE(watch.viaTessora().empty());
    EXPECT_TRUE(watch.bypassing().empty());
    EXPECT_EQ(viaSignals, 1);
    EXPECT_EQ(bypassSignals, 1);
    EXPECT_EQ(graph.subscriberCount(), 0u) << "every observer is stopped";

    // Changes while off are not heard.
    graph.removeNode(viaStream);
    graph.removeNode(directStream);
    settle();
    EXPECT_EQ(viaSignals, 1);

    // Off with empty lists still notifies, so a view resets either way.
    watch.setActive(true);
    settle();
    ASSERT_TRUE(watch.viaTessora().empty());
    viaSignals = bypassSignals = 0;
    watch.setActive(false);
    EXPECT_EQ(viaSignals, 1);
    EXPECT_EQ(bypassSignals, 1);
}

// The pipeline may switch the watch off from a notification; the evaluation that sent it must
// not start a timer for a watch that is off.
TEST_F(MicrophoneUsageWatchTest, SwitchedOffFromANotificationStaysOff) {
    watch.setActive(true);
    const auto stream = addRecorder({{"application.id", "us.zoom.xos"}});
    // A direct recording that still waits for its delay: this is what would make the interrupted
    // evaluation start a timer again.
    link(builtIn, addRecorder({{"application.id", "com.hnc.Discord"}}));
    settle();
    // Switching off itself sends viaTessoraChanged, so this slot is entered again from within;
    // that ends because switching off a watch that is already off does nothing.
    const auto connection = QObject::connect(&watch, &MicrophoneUsageWatch::viaTessoraChanged,
                                             [this] { watch.setActive(false); });
    // This link changes the via list and so sets off the notification during the evaluation.
    link(virtualMic, stream);
    settle();
    QObject::disconnect(connection);
    EXPECT_FALSE(watch.active());
    EXPECT_EQ(watch.findChild<QTimer*>(), nullptr);
    EXPECT_TRUE(watch.viaTessora().empty());
    fireTimer();
    EXPECT_TRUE(watch.bypassing().empty());
}

TEST_F(MicrophoneUsageWatchTest, AGoneWatchIgnoresLateEvents) {
    // A second watch on the same graph. The fixture's own watch is never switched on here, so the
    // subscriber count at the end reflects this one only.
    auto shortLived = std::make_unique<MicrophoneUsageWatch>(graph);
    shortLived->setActive(true);
    link(virtualMic, addRecorder({{"application.id", "us.zoom.xos"}}));
    // Destroyed while still active and before settle(), so the events of the link above are still
    // waiting in the queue.
    shortLived.reset();
    settle();  // the posted events find no watch
    EXPECT_EQ(graph.subscriberCount(), 0u);
}

}  // namespace
}  // namespace tessora
