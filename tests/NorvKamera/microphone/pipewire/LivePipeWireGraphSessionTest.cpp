// The live graph against a real daemon of a private session: objects made by PipeWire's own
// tools appear in the snapshot with their ports and go again, a default written through
// setMetadata comes back from the session manager, and a daemon that stops and starts again
// is published as lost, then restored. Every wait is a polled condition with a generous
// deadline; nothing here times the machine.

#include "platform/pipewire/LivePipeWireGraph.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "PrivateSession.h"
#include "WaitUntil.h"
#include "base/SerialQueue.h"

namespace tessora::platform {
namespace {

using namespace std::chrono_literals;
using microphone::testing::PrivateSession;

// Serves two roles: the node name of the source that pw-loopback makes, and the name written as
// the configured default. The default test makes no such node, so it only shows that the value
// travels.
constexpr const char* testSource = "tessora-graph-test-quelle";
constexpr auto deadline = 20s;

// What the graph published, by topic, as its subscribers on a queue of their own heard it.
class Recorder {
public:
    // All three topics deliver to one queue and one list. The callbacks keep `this`, so a Recorder
    // has to stay where it was built. The tests declare it after the graph, so it is destroyed
    // first.
    explicit Recorder(PipeWireGraph& graph) {
        for (const auto topic : {GraphTopic::nodes, GraphTopic::defaults, GraphTopic::connection}) {
            m_subscriptions.push_back(
                graph.subscribe(topic, m_queue, [this](const GraphEvent& event) {
                    // The callback runs on the recorder's queue while the test's thread reads the
                    // list.
                    std::lock_guard lock(m_mutex);
                    m_events.push_back(event);
                }));
        }
    }
    // The subscriptions end before the list, the mutex and the queue that their callbacks use are
    // destroyed.
    ~Recorder() { m_subscriptions.clear(); }

    // Searches everything heard since construction, so an event that came before the call still
    // counts. `match` runs under the lock and must not call back into the recorder, as the mutex
    // is not recursive.
    bool heard(const std::function<bool(const GraphEvent&)>& match) const {
        std::lock_guard lock(m_mutex);
        return std::any_of(m_events.begin(), m_events.end(), match);
    }
    std::vector<GraphChange> connectionChanges() const {
        std::lock_guard lock(m_mutex);
        std::vector<GraphChange> changes;
        for (const auto& event : m_events) {
            if (event.topic == GraphTopic::connection) changes.push_back(event.change);
        }
        return changes;
    }

private:
    // Declared before the subscriptions, so it outlives them.
    base::SerialQueue m_queue{"software.ombrelon.tessora.test.graph"};
    mutable std::mutex m_mutex;
    std::vector<GraphEvent> m_events;
    std::vector<GraphSubscription> m_subscriptions;
};

class LivePipeWireGraphSession : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a daemon.
    void SetUp() override { ASSERT_EQ(startSession(), ""); }

    // Runs after the body's graph and recorder are gone, as they are locals of the test.
    void TearDown() override {
        // The session's variables leave with it: the next test's session sets its own.
        for (const auto& [key, value] : m_saved) {
            // No value means the variable was not set before, so it is removed instead of being
            // left empty.
            if (value) {
                ::setenv(key.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(key.c_str());
            }
        }
    }

    // libpipewire finds the daemon through this process's PIPEWIRE_REMOTE and runtime folder.
    std::string startSession() {
        // Tests also call this after session.stop() to bring a daemon back; the result is empty on
        // success, else the error.
        auto error = session.startWithoutModule();
        if (!error.empty()) return error;
        for (const auto& line : session.environment()) {
            // Splits at the first '=' only: "A=b=c" gives the key "A" and the value "b=c".
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const auto key = line.substr(0, eq);
            // Only the first start saves the old value. On a restart within a test the variable
            // already holds the session's own value, and saving that would lose the original.
            if (!m_saved.count(key)) {
                const char* old = std::getenv(key.c_str());
                m_saved[key] = old ? std::optional<std::string>(old) : std::nullopt;
            }
            ::setenv(key.c_str(), line.c_str() + eq + 1, 1);
        }
        return {};
    }

    PrivateSession session;

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

TEST_F(LivePipeWireGraphSession, NodesAppearWithTheirPortsAndGoAgain) {
    LivePipeWireGraph graph;
    Recorder recorder(graph);
    const auto first = graph.snapshot();
    ASSERT_TRUE(first->connected) << "a running daemon is mirrored once construction returns";
    EXPECT_FALSE(first->nodes.empty());
    EXPECT_TRUE(first->clockMinQuantum.has_value());
    EXPECT_TRUE(first->clockMaxQuantum.has_value());

    // Makes two nodes, a sink and a source. The inner quotes keep "Graph Test" together, since
    // spaces separate the properties.
    auto loopback = session.spawn(
        {"pw-loopback",
         "--capture-props=media.class=Audio/Sink node.name=tessora-graph-test-eingang",
         std::string("--playback-props=media.class=Audio/Source node.name=") + testSource +
             " node.description=\"Graph Test\""});
    ASSERT_TRUE(loopback.pid() > 0);

    std::uint32_t id = noGraphID;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // Node and ports are read from one snapshot, so they belong to the same state. Ports
            // may show up later than their node, so the wait goes on until both agree on two.
            const auto snapshot = graph.snapshot();
            const auto* node = snapshot->nodeByName(testSource);
            if (node == nullptr || node->outputPorts != 2) return false;
            const auto ports = std::count_if(
                snapshot->ports.begin(), snapshot->ports.end(), [&](const GraphPort& p) {
                    return p.node == node->id && p.direction == GraphPortDirection::output &&
                           !p.channel.empty();
                });
            // Kept for the checks after the loopback has ended, when the name no longer finds a
            // node.
            id = node->id;
            return ports == 2;
        },
        deadline))
        << "the loopback's source with two output ports of known channels";
    {
        // `node` points into this snapshot, which therefore has to stay alive beside it.
        const auto snapshot = graph.snapshot();
        const auto* node = snapshot->node(id);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->prop("media.class"), "Audio/Source");
        EXPECT_EQ(node->prop("node.description"), "Graph Test");
        EXPECT_NE(node->serial, 0u);
        EXPECT_NE(snapshot->client(node->client), nullptr) << "the node's client is mirrored too";
        EXPECT_NE(snapshot->nodeByName("tessora-graph-test-eingang"), nullptr);
    }
    // The recorder hears events on its own queue, possibly after the snapshot already shows the
    // node, so this is waited for as well.
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return recorder.heard([&](const GraphEvent& e) {
                return e.topic == GraphTopic::nodes && e.change == GraphChange::added && e.id == id;
            });
        },
        deadline));

    ASSERT_TRUE(loopback.terminate());
    loopback.wait();
    EXPECT_TRUE(test::waitUntil([&] { return graph.snapshot()->node(id) == nullptr; }, deadline));
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return recorder.heard([&](const GraphEvent& e) {
                // `before` is tested before it is read.
                return e.topic == GraphTopic::nodes && e.change == GraphChange::removed &&
                       e.id == id && e.before && e.before->prop("node.name") == testSource;
            });
        },
        deadline))
        << "a removal carries the node as it was";
}

TEST_F(LivePipeWireGraphSession, AConfiguredDefaultWrittenThroughSetMetadataIsSeen) {
    LivePipeWireGraph graph;
    Recorder recorder(graph);
    const std::string key = "default.configured.audio.source";
    // Gives {"name":"tessora-graph-test-quelle"}; the snapshot is compared with exactly this text.
    const std::string value = std::string(R"({"name":")") + testSource + R"("})";
    ASSERT_EQ(graph.setMetadata(0, key, "Spa:String:JSON", value), 0);
    EXPECT_TRUE(
        test::waitUntil([&] { return graph.snapshot()->defaultValue(key) == value; }, deadline));
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return recorder.heard([&](const GraphEvent& e) {
                // Looks into the event's own snapshot: the new value must already be in it when
                // the event is delivered.
                return e.topic == GraphTopic::defaults && e.key == key &&
                       e.snapshot->defaultValue(key) == value;
            });
        },
        deadline));
    // What another client of the session reads.
    const auto listed = session.run({"pw-metadata", "-n", "default", "0", key});
    EXPECT_NE(listed.out.find(testSource), std::string::npos) << listed.out;

    // Leaving out type and value removes the key.
    ASSERT_EQ(graph.setMetadata(0, key, std::nullopt, std::nullopt), 0);
    EXPECT_TRUE(test::waitUntil([&] { return !graph.snapshot()->defaultValue(key); }, deadline));
}

TEST_F(LivePipeWireGraphSession, ALostDaemonIsPublishedAndTheMirrorRebuiltWhenItIsBack) {
    LivePipeWireGraph graph;
    Recorder recorder(graph);
    ASSERT_TRUE(graph.snapshot()->connected);

    ASSERT_TRUE(session.stop());
    ASSERT_TRUE(test::waitUntil([&] { return !recorder.connectionChanges().empty(); }, deadline));
    {
        const auto snapshot = graph.snapshot();
        // A lost connection leaves an empty mirror, not the last known state.
        EXPECT_FALSE(snapshot->connected);
        EXPECT_TRUE(snapshot->nodes.empty());
        EXPECT_TRUE(snapshot->defaults.empty());
    }
    EXPECT_EQ(graph.setMetadata(0, "default.configured.audio.source", "Spa:String:JSON",
                                R"({"name":"x"})"),
              -ENOTCONN);

    // The same graph object has to find the new daemon; the test does not build another.
    ASSERT_EQ(startSession(), "");
    ASSERT_TRUE(
        test::waitUntil([&] { return recorder.connectionChanges().size() >= 2; }, deadline));
    // Compares the whole list, so a repeated or additional change fails too.
    EXPECT_EQ(recorder.connectionChanges(),
              (std::vector<GraphChange>{GraphChange::lost, GraphChange::restored}));
    const auto snapshot = graph.snapshot();
    EXPECT_TRUE(snapshot->connected);
    EXPECT_FALSE(snapshot->nodes.empty());
    // Polled, unlike the nodes above: the session manager may set its defaults only after the
    // connection is restored.
    EXPECT_TRUE(test::waitUntil(
        [&] { return graph.snapshot()->defaultValue("default.audio.sink").has_value(); }, deadline))
        << "the session manager's defaults come back with it";
}

// CI and ssh logins have no daemon: construction must not fail or wait, and a daemon that
// comes later is picked up.
TEST_F(LivePipeWireGraphSession, StartsWithoutADaemonAndConnectsWhenOneComes) {
    // SetUp has already started a daemon, so it is stopped before the graph is made.
    ASSERT_TRUE(session.stop());
    LivePipeWireGraph graph;
    Recorder recorder(graph);
    EXPECT_FALSE(graph.snapshot()->connected);
    EXPECT_TRUE(graph.snapshot()->nodes.empty());
    EXPECT_EQ(graph.setMetadata(0, "default.configured.audio.source", std::nullopt, std::nullopt),
              -ENOTCONN);

    ASSERT_EQ(startSession(), "");
    ASSERT_TRUE(test::waitUntil([&] { return !recorder.connectionChanges().empty(); }, deadline));
    // The first connection is published as restored, with no lost before it.
    EXPECT_EQ(recorder.connectionChanges(), std::vector<GraphChange>{GraphChange::restored});
    EXPECT_TRUE(graph.snapshot()->connected);
    EXPECT_FALSE(graph.snapshot()->nodes.empty());
}

}  // namespace
}  // namespace tessora::platform
