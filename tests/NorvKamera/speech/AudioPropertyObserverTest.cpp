/*
 * Checks when a property observer runs its block as a PipeWire graph changes. A test builds a fake
 * graph, attaches an observer to it and changes the graph; the observer posts its block to the
 * main queue, and the runs are counted once drain() has worked that queue off. One table covers
 * which changes count for a selector and which do not, and the later tests cover stopping,
 * destruction, refused subscriptions and the default executor. The queue is shared between tests,
 * so each one drains it before it starts.
 */
#include "NorvKamera/speech/AudioPropertyObserver.h"

#include <gtest/gtest.h>

#include "NorvKamera/speech/AudioDevices.h"
#include "base/MainQueue.h"
#include "base/QtTestApp.h"
#include "platform/FakePipeWireGraph.h"

namespace tessora {
namespace {

using platform::FakePipeWireGraph;
using platform::GraphLink;
using platform::GraphNode;
using platform::GraphNodeState;

// Serials, by which an observer names the node it watches. The graph's own ids are kept in Graph
// and are used to change nodes and to link them.
constexpr std::uint32_t micSerial = 10;
constexpr std::uint32_t streamSerial = 20;

// A microphone, a sink and a recording stream; tests change it and count the block's runs.
struct Graph {
    // Runs before a test makes its observer, so the arrival of these four nodes is never counted.
    // The second recording stream, other, is there to show that changes to a neighbour do not
    // reach the observer of the first.
    Graph() {
        mic = add({{"media.class", "Audio/Source"}, {"node.name", "mic"}, {"audio.rate", "48000"}},
                  micSerial);
        sink = add({{"media.class", "Audio/Sink"}, {"node.name", "speaker"}}, 11);
        stream = add({{"media.class", "Stream/Input/Audio"}, {"node.name", "rec"}}, streamSerial);
        other = add({{"media.class", "Stream/Input/Audio"}, {"node.name", "other"}}, 21);
    }
    std::uint32_t add(platform::GraphProps props, std::uint64_t serial) {
        GraphNode node;
        node.props = std::move(props);
        node.serial = serial;
        // Starting out idle makes a later move to running a real change of state.
        node.state = GraphNodeState::idle;
        return fake.addNode(node);
    }
    // Changes go through updateNode instead of touching a node directly, so that the fake graph
    // can tell its subscribers.
    void setState(std::uint32_t id, GraphNodeState state) {
        fake.updateNode(id, [state](GraphNode& n) { n.state = state; });
    }
    void setProp(std::uint32_t id, const std::string& key, const std::string& value) {
        fake.updateNode(id, [&](GraphNode& n) { n.props[key] = value; });
    }
    // Returns the link's id, which removeLink needs later.
    std::uint32_t link(std::uint32_t from, std::uint32_t to) {
        return fake.addLink(GraphLink{.outputNode = from, .inputNode = to});
    }

    FakePipeWireGraph fake;
    // Graph ids as returned by addNode, not serials; an observer given one of these finds no
    // object.
    std::uint32_t mic = 0, sink = 0, stream = 0, other = 0;
};

struct ObserverCase {
    const char* what;
    // Either the system object or a node's serial, depending on what the selector belongs to.
    std::uint32_t object;
    std::uint32_t selector;
    // Applied after the observer has subscribed; it may make several changes in a row.
    std::function<void(Graph&)> change;
    // The exact number of runs for the whole change. Runs are not merged: setting a default and
    // removing it again before the queue is drained counts as 2.
    int runs;
};

class AudioPropertyObserverTest : public testing::TestWithParam<ObserverCase> {
protected:
    void SetUp() override {
        test::qtTestApp();
        // Works off what an earlier test may have left in the queue, so that it cannot run in the
        // middle of this one.
        base::MainQueue::drain();
    }
};

TEST_P(AudioPropertyObserverTest, FiresOnlyForItsProperty) {
    const auto& c = GetParam();
    Graph graph;
    base::MainQueue main;
    int runs = 0;
    // Declared after graph, main and runs and therefore destroyed before them, which keeps the
    // references it was given valid for as long as it lives.
    AudioPropertyObserver observer(
        graph.fake, c.object, {.selector = c.selector}, [&] { ++runs; }, main);
    ASSERT_TRUE(observer.active()) << c.what;
    c.change(graph);
    EXPECT_EQ(runs, 0) << "the block runs as posted work, never inside the change";
    base::MainQueue::drain();
    EXPECT_EQ(runs, c.runs) << c.what;
}

const auto sys = audioSystemObject;
using Sel = std::uint32_t;

// Changes that must fire stand beside near misses that must not, such as a removed sink while the
// list of sources is watched. A count that is too high is as wrong as one that is too low.
INSTANTIATE_TEST_SUITE_P(
    Selectors, AudioPropertyObserverTest,
    testing::Values(
        ObserverCase{"dev#: a source plugged in", sys, audioSelector::devices,
                     [](Graph& g) {
                         // The virtual source class counts as a device just like plain
                         // Audio/Source.
                         g.add({{"media.class", "Audio/Source/Virtual"}, {"node.name", "n"}}, 30);
                     },
                     1},
        ObserverCase{"dev#: a source unplugged", sys, audioSelector::devices,
                     [](Graph& g) { g.fake.removeNode(g.mic); }, 1},
        ObserverCase{"dev#: a sink or stream is no device", sys, audioSelector::devices,
                     [](Graph& g) {
                         g.fake.removeNode(g.sink);
                         g.add({{"media.class", "Stream/Input/Audio"}}, 31);
                     },
                     0},
        ObserverCase{"dev#: a source's state is no list change", sys, audioSelector::devices,
                     [](Graph& g) { g.setState(g.mic, GraphNodeState::running); }, 0},
        ObserverCase{"dIn : the default source moved", sys, audioSelector::defaultInput,
                     [](Graph& g) {
                         // Both steps count, since taking the default away changes it as much as
                         // setting it does.
                         g.fake.setDefault("default.audio.source", R"({"name":"mic"})");
                         g.fake.setDefault("default.audio.source", std::nullopt);
                     },
                     2},
        ObserverCase{"dIn : a program chose the default", sys, audioSelector::defaultInput,
                     [](Graph& g) {
                         // The selector covers the configured default too, not only the one in
                         // effect.
                         g.fake.setDefault("default.configured.audio.source", R"({"name":"mic"})");
                     },
                     1},
        ObserverCase{"dIn : other defaults", sys, audioSelector::defaultInput,
                     [](Graph& g) {
                         g.fake.setDefault("default.audio.sink", R"({"name":"speaker"})");
                         g.fake.setDefault("default.configured.audio.sink", R"({"name":"sp"})");
                     },
                     0},
        ObserverCase{"sOut: the default sink set, moved and removed", sys,
                     audioSelector::defaultOutput,
                     [](Graph& g) {
                         g.fake.setDefault("default.audio.sink", R"({"name":"speaker"})");
                         g.fake.setDefault("default.audio.sink", R"({"name":"other"})");
                         g.fake.setDefault("default.audio.sink", std::nullopt);
                     },
                     3},
        ObserverCase{"sOut: the same value again, other keys, other subjects, bad JSON is a value",
                     sys, audioSelector::defaultOutput,
                     [](Graph& g) {
                         // Only the first call counts. It changes the value from missing to "kein
                         // json", and the text need not be valid JSON for that. The repeat changes
                         // nothing, the next two calls use other keys, and the last two concern
                         // subject 42.
                         g.fake.setDefault("default.audio.sink", "kein json");
                         g.fake.setDefault("default.audio.sink", "kein json");
                         g.fake.setDefault("default.configured.audio.sink", R"({"name":"sp"})");
                         g.fake.setDefault("default.audio.source", R"({"name":"mic"})");
                         g.fake.setDefault("default.audio.sink", R"({"name":"x"})",
                                           "Spa:String:JSON", 42);
                         g.fake.setDefault("target.object", "speaker", "", 42);
                     },
                     1},
        ObserverCase{"sOut: a daemon back reports the default afresh, its loss alone does not",
                     sys, audioSelector::defaultOutput,
                     [](Graph& g) {
                         // Setting the default gives one run, losing the connection none, and the
                         // restored daemon's report a second one, although the value is the same
                         // as before.
                         g.fake.setDefault("default.audio.sink", R"({"name":"speaker"})");
                         g.fake.loseConnection();
                         g.fake.restore();
                     },
                     2},
        ObserverCase{"srst: restored, not lost", sys, audioSelector::serviceRestarted,
                     [](Graph& g) {
                         g.fake.loseConnection();
                         g.fake.restore();
                     },
                     1},
        ObserverCase{"nsrt: the node's rate", micSerial, audioSelector::sampleRate,
                     [](Graph& g) { g.setProp(g.mic, "audio.rate", "44100"); }, 1},
        ObserverCase{"nsrt: the clock rate", micSerial, audioSelector::sampleRate,
                     [](Graph& g) { g.fake.setClock(96000, std::nullopt, std::nullopt); }, 1},
        ObserverCase{"nsrt: other props and other nodes", micSerial, audioSelector::sampleRate,
                     [](Graph& g) {
                         // A description, another node's rate and the node's own state all leave
                         // this node's sample rate as it was.
                         g.setProp(g.mic, "node.description", "Neu");
                         g.setProp(g.sink, "audio.rate", "44100");
                         g.setState(g.mic, GraphNodeState::running);
                     },
                     0},
        ObserverCase{"livn: the node removed", micSerial, audioSelector::alive,
                     [](Graph& g) { g.fake.removeNode(g.mic); }, 1},
        ObserverCase{"livn: the daemon went away", micSerial, audioSelector::alive,
                     [](Graph& g) { g.fake.loseConnection(); }, 1},
        ObserverCase{"livn: another node removed, then one reusing the id", micSerial,
                     audioSelector::alive,
                     [](Graph& g) {
                         // Only the second removal counts. The node added afterwards has the
                         // microphone's graph id but serial 99, and the observer is bound to
                         // serial 10, so the newcomer's removal must not fire again.
                         g.fake.removeNode(g.sink);
                         g.fake.removeNode(g.mic);
                         GraphNode reuse;
                         reuse.id = g.mic;
                         reuse.serial = 99;
                         g.fake.addNode(reuse);
                         g.fake.removeNode(g.mic);
                     },
                     1},
        ObserverCase{"gone: entering and leaving RUNNING", micSerial,
                     audioSelector::runningSomewhere,
                     [](Graph& g) {
                         // Idle to running is one run and running to idle the second. Idle to
                         // suspended neither enters nor leaves running and adds none.
                         g.setState(g.mic, GraphNodeState::running);
                         g.setState(g.mic, GraphNodeState::idle);
                         g.setState(g.mic, GraphNodeState::suspended);
                     },
                     2},
        ObserverCase{"gone: removed while running", micSerial, audioSelector::runningSomewhere,
                     [](Graph& g) {
                         // The node was running until it was removed, so its removal counts as the
                         // end of running and gives the second run.
                         g.setState(g.mic, GraphNodeState::running);
                         g.fake.removeNode(g.mic);
                     },
                     2},
        ObserverCase{"prs#: streams added, removed, re-propertied", sys, audioSelector::processes,
                     [](Graph& g) {
                         // One run each for the new stream, the changed property and the removal;
                         // players and recorders count alike.
                         g.add({{"media.class", "Stream/Output/Audio"}}, 32);
                         g.setProp(g.stream, "application.name", "pw-record");
                         g.fake.removeNode(g.other);
                     },
                     3},
        ObserverCase{"prs#: a player's stream re-propertied and removed", sys,
                     audioSelector::processes,
                     [](Graph& g) {
                         const auto player =
                             g.add({{"media.class", "Stream/Output/Audio"},
                                    {"application.id", "org.example.meeting"}},
                                   33);
                         // The first call changes the process id and counts. The second sets the
                         // same value and does not, so with adding and removing the total is 3.
                         g.setProp(player, "application.process.id", "4711");
                         g.setProp(player, "application.process.id", "4711");
                         g.fake.removeNode(player);
                     },
                     3},
        ObserverCase{"prs#: a node becoming a stream, and one ceasing to be one", sys,
                     audioSelector::processes,
                     [](Graph& g) {
                         // A node without a media.class is no stream yet, so adding it gives no
                         // run. Gaining a stream class is the first run, and the recorder losing
                         // its own is the second.
                         const auto bare = g.add({{"node.name", "noch-nichts"}}, 34);
                         g.setProp(bare, "media.class", "Stream/Output/Audio");
                         g.setProp(g.stream, "media.class", "Audio/Source");
                     },
                     2},
        ObserverCase{"prs#: a stream's state and any device", sys, audioSelector::processes,
                     [](Graph& g) {
                         // A stream's state does not count for the process list, unlike its
                         // properties, and neither do changes to sources and sinks.
                         g.setState(g.stream, GraphNodeState::running);
                         g.fake.removeNode(g.mic);
                         g.setProp(g.sink, "node.description", "x");
                     },
                     0},
        ObserverCase{"piri: the stream's state", streamSerial, audioSelector::runningInput,
                     [](Graph& g) {
                         // Only the state of the watched stream counts: neither its media.name nor
                         // the state of the other stream adds a run.
                         g.setState(g.stream, GraphNodeState::running);
                         g.setProp(g.stream, "media.name", "x");
                         g.setState(g.other, GraphNodeState::running);
                     },
                     1},
        ObserverCase{"pdv#: links into the stream added and removed", streamSerial,
                     audioSelector::processDevices,
                     [](Graph& g) {
                         // The link into the watched stream counts when it is made and again when
                         // it is removed. The link to the other stream in between does not.
                         const auto l = g.link(g.mic, g.stream);
                         g.link(g.mic, g.other);
                         g.fake.removeLink(l);
                     },
                     2},
        ObserverCase{"pdv#: removing a link of another stream", streamSerial,
                     audioSelector::processDevices,
                     [](Graph& g) { g.fake.removeLink(g.link(g.mic, g.other)); }, 0}));

class AudioPropertyObserverLifeTest : public testing::Test {
protected:
    void SetUp() override {
        test::qtTestApp();
        base::MainQueue::drain();
    }
    // The tests hold their observers as locals, which are gone before these members are, so the
    // graph, the queue and the counter outlive each observer.
    Graph graph;
    base::MainQueue main;
    int runs = 0;
};

// Stopped with the change already posted: the block must not run after stop().
TEST_F(AudioPropertyObserverLifeTest, NothingRunsAfterStopEvenWhatWasPosted) {
    AudioPropertyObserver observer(
        graph.fake, micSerial, {.selector = audioSelector::alive}, [&] { ++runs; }, main);
    // This posts the block without running it, so stop() falls between the posting and the drain.
    graph.fake.removeNode(graph.mic);
    observer.stop();
    EXPECT_FALSE(observer.active());
    // The subscription has to be gone as soon as stop() returns, not only after the queue has been
    // drained.
    EXPECT_EQ(graph.fake.subscriberCount(), 0u);
    base::MainQueue::drain();
    EXPECT_EQ(runs, 0);
    observer.stop();  // once is enough; a second does nothing
    EXPECT_FALSE(observer.active());
}

TEST_F(AudioPropertyObserverLifeTest, TheDestructorStopsToo) {
    {
        AudioPropertyObserver observer(
            graph.fake, audioSystemObject, {.selector = audioSelector::devices}, [&] { ++runs; },
            main);
        // Leaves a posted run behind when the scope ends, so the destructor has to cancel it as
        // stop() does.
        graph.fake.removeNode(graph.mic);
    }
    EXPECT_EQ(graph.fake.subscriberCount(), 0u);
    base::MainQueue::drain();
    EXPECT_EQ(runs, 0);
}

TEST_F(AudioPropertyObserverLifeTest, InactiveWhenTheSubscriptionCannotBeMade) {
    const auto inactive = [&](std::uint32_t object, std::uint32_t selector) {
        AudioPropertyObserver observer(
            graph.fake, object, {.selector = selector}, [&] { ++runs; }, main);
        // Read before stop(), which makes active() false in any case. Calling stop() on an
        // observer that never became active has to be harmless too.
        const bool active = observer.active();
        observer.stop();
        return !active;
    };
    EXPECT_TRUE(inactive(micSerial, fourCharCode("what"))) << "an unknown selector";
    EXPECT_TRUE(inactive(audioSystemObject, audioSelector::alive)) << "the system is no node";
    EXPECT_TRUE(inactive(micSerial, audioSelector::devices)) << "a node has no device list";
    EXPECT_TRUE(inactive(micSerial, audioSelector::defaultOutput)) << "nor a default output";
    EXPECT_TRUE(inactive(4242, audioSelector::alive)) << "no such node";
    EXPECT_TRUE(inactive(graph.mic, audioSelector::alive)) << "a global id is no object id";
    // The flag stays set from here on, so cases that need a working subscription have to come
    // before it. Object and selector are a valid pair, which leaves the refusal as the only reason
    // to be inactive.
    graph.fake.failSubscribe = true;
    EXPECT_TRUE(inactive(audioSystemObject, audioSelector::devices)) << "the graph refuses";
    // None of the attempts may leave a subscriber behind in the graph.
    EXPECT_EQ(graph.fake.subscriberCount(), 0u);
}

// Made without an executor, an observer runs its block on the main queue.
TEST_F(AudioPropertyObserverLifeTest, DefaultsToTheMainQueue) {
    // The executor argument is left out here, and the run still has to arrive through the queue
    // that drain() works off.
    AudioPropertyObserver observer(graph.fake, audioSystemObject,
                                   {.selector = audioSelector::defaultInput}, [&] { ++runs; });
    ASSERT_TRUE(observer.active());
    // The observer shows the object and the address it was made with unchanged.
    EXPECT_EQ(observer.object, audioSystemObject);
    EXPECT_EQ(observer.addr.selector, audioSelector::defaultInput);
    graph.fake.setDefault("default.audio.source", R"({"name":"mic"})");
    base::MainQueue::drain();
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace tessora
