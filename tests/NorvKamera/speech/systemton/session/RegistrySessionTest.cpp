// The live graph's routing calls against the real daemon of a fresh session: a null sink made
// through the "adapter" factory shows up with its ports and goes when its handle drops, a link
// between two of them likewise, a lingering node another client made is destroyed through the
// registry, and what we made is owned by one of our own clients. Every wait is a polled
// condition with a generous deadline; nothing here times the machine.
// Thread: the test's.

#include "platform/pipewire/LivePipeWireGraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "WaitUntil.h"
#include "base/Process.h"
#include "base/SerialQueue.h"

namespace tessora::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto deadline = 20s;
constexpr const char* sinkName = "tessora.systemton.test";

GraphProps nullSink(const std::string& name) {
    return {{"factory.name", "support.null-audio-sink"},
            {"media.class", "Audio/Sink"},
            {"node.name", name},
            {"audio.position", "[ FL FR ]"},
            {"object.linger", "false"}};
}

// A client of the session run to its end, with our environment (the session's).
base::RunResult run(const std::vector<std::string>& argv) {
    static constexpr std::array<std::string_view, 1> everything{"*"};
    base::SpawnOptions options;
    options.executable = argv.at(0);
    options.arguments.assign(argv.begin() + 1, argv.end());
    options.environment = base::copyEnvironment(everything);
    auto result = base::run(options);
    EXPECT_TRUE(result.hasValue()) << argv.at(0);
    return result ? std::move(*result) : base::RunResult{};
}

// The port of `node` in `direction` for `channel`; none until the snapshot shows it.
std::optional<std::uint32_t> portOf(const GraphSnapshot& snapshot, std::uint32_t node,
                                    GraphPortDirection direction, const std::string& channel) {
    for (const auto& port : snapshot.ports) {
        if (port.node == node && port.direction == direction && port.channel == channel)
            return port.id;
    }
    return std::nullopt;
}

bool hasSinkPorts(const PipeWireGraph& graph, std::uint32_t node) {
    const auto snapshot = graph.snapshot();
    for (const char* channel : {"FL", "FR"}) {
        if (!portOf(*snapshot, node, GraphPortDirection::input, channel) ||
            !portOf(*snapshot, node, GraphPortDirection::output, channel))
            return false;
    }
    return true;
}

TEST(RegistrySession, ANullSinkAppearsWithItsPortsOwnedByUsAndGoesWithItsHandle) {
    LivePipeWireGraph graph;
    ASSERT_TRUE(graph.snapshot()->connected);
    auto sink = graph.createNode("adapter", nullSink(sinkName));
    ASSERT_EQ(sink.result(), 0);
    ASSERT_TRUE(sink);
    const auto id = sink.id();
    ASSERT_NE(id, noGraphID);

    ASSERT_TRUE(test::waitUntil([&] { return hasSinkPorts(graph, id); }, deadline))
        << "two inputs and two monitor outputs, FL and FR";
    std::uint64_t serial = 0;
    {
        const auto snapshot = graph.snapshot();
        const auto* node = snapshot->node(id);
        ASSERT_NE(node, nullptr);
        serial = node->serial;
        EXPECT_EQ(node->prop("node.name"), sinkName);
        EXPECT_EQ(node->prop("media.class"), "Audio/Sink");
        EXPECT_TRUE(snapshot->ownClients().contains(node->client))
            << "the node's client is one of this process's connections";
    }

    sink.reset();
    EXPECT_FALSE(sink);
    // The daemon reuses ids at once: when our sink was the only one, WirePlumber's fallback sink
    // "auto_null" can take its id, so the sink is gone when no node with its serial is left.
    const auto ours = [&] {
        const auto snapshot = graph.snapshot();
        const auto* node = snapshot->node(id);
        return node != nullptr && node->serial == serial;
    };
    EXPECT_TRUE(test::waitUntil([&] { return !ours(); }, deadline));
    EXPECT_EQ(base::toString(run({"pw-cli", "ls", "Node"}).standardOutput).find(sinkName),
              std::string::npos);
    sink.reset();  // twice is harmless
}

TEST(RegistrySession, ALinkBetweenTwoSinksAppearsAndGoesWithItsHandle) {
    LivePipeWireGraph graph;
    auto from = graph.createNode("adapter", nullSink(std::string(sinkName) + ".von"));
    auto to = graph.createNode("adapter", nullSink(std::string(sinkName) + ".nach"));
    ASSERT_TRUE(from);
    ASSERT_TRUE(to);
    ASSERT_TRUE(test::waitUntil(
        [&] { return hasSinkPorts(graph, from.id()) && hasSinkPorts(graph, to.id()); },
        deadline));
    const auto snapshot = graph.snapshot();
    const auto output = *portOf(*snapshot, from.id(), GraphPortDirection::output, "FL");
    const auto input = *portOf(*snapshot, to.id(), GraphPortDirection::input, "FL");

    auto link = graph.createLink({{"link.output.node", std::to_string(from.id())},
                                  {"link.output.port", std::to_string(output)},
                                  {"link.input.node", std::to_string(to.id())},
                                  {"link.input.port", std::to_string(input)},
                                  {"object.linger", "false"}});
    ASSERT_EQ(link.result(), 0);
    const auto id = link.id();
    const auto linked = [&] {
        const auto now = graph.snapshot();
        return std::any_of(now->links.begin(), now->links.end(), [&](const GraphLink& l) {
            return l.id == id && l.outputPort == output && l.inputPort == input &&
                   l.outputNode == from.id() && l.inputNode == to.id();
        });
    };
    EXPECT_TRUE(test::waitUntil(linked, deadline));

    link.reset();
    EXPECT_TRUE(test::waitUntil([&] { return !linked(); }, deadline));
    EXPECT_NE(graph.snapshot()->node(to.id()), nullptr) << "the sinks stay";
}

TEST(RegistrySession, ALingeringNodeOfAnotherClientIsDestroyedThroughTheRegistry) {
    LivePipeWireGraph graph;
    const std::string name = std::string(sinkName) + ".alt";
    const auto made = run({"pw-cli", "create-node", "adapter",
                           "{ factory.name = support.null-audio-sink node.name = " + name +
                               " media.class = Audio/Sink object.linger = true }"});
    ASSERT_TRUE(made.status.succeeded());
    std::uint32_t id = noGraphID;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto* node = graph.snapshot()->nodeByName(name);
            if (node != nullptr) id = node->id;
            return node != nullptr;
        },
        deadline));

    EXPECT_EQ(graph.destroyGlobal(id), 0);
    EXPECT_TRUE(test::waitUntil([&] { return graph.snapshot()->nodeByName(name) == nullptr; },
                                deadline));
    // The daemon soon hands a freed id to its next object (a destroy would then hit that), so
    // the refusal is asked of an id it never handed out.
    EXPECT_LT(graph.destroyGlobal(0x00ffffff), 0) << "no such object: the registry refuses";
}

// The tap's handles may outlive the graph that made them: the objects died with its
// connection, and dropping the handle later must touch nothing.
TEST(RegistrySession, AHandleOutlivingItsGraphDestroysNothing) {
    GraphHandle sink;
    {
        LivePipeWireGraph graph;
        sink = graph.createNode("adapter", nullSink(sinkName));
        ASSERT_TRUE(sink);
    }
    LivePipeWireGraph watcher;
    EXPECT_TRUE(test::waitUntil([&] { return watcher.snapshot()->nodeByName(sinkName) == nullptr; },
                                deadline))
        << "not lingering, the sink went with its client";
    sink.reset();
    EXPECT_TRUE(watcher.snapshot()->connected);
}

// After a daemon restart the tap builds anew: its old objects died with the old connection,
// dropping their handles touches nothing of the new one, and new objects can be made.
TEST(RegistrySession, ObjectsDieWithTheConnectionAndNewOnesAreMadeOnTheNext) {
    LivePipeWireGraph graph;
    // Back after the loss (a slow first connection may publish a restored of its own first).
    std::atomic<bool> lost{false};
    std::atomic<bool> back{false};
    base::SerialQueue queue{"software.ombrelon.tessora.test.registry"};
    auto subscription = graph.subscribe(GraphTopic::connection, queue, [&](const GraphEvent& e) {
        if (e.change == GraphChange::lost) lost = true;
        if (e.change == GraphChange::restored && lost) back = true;
    });
    auto old = graph.createNode("adapter", nullSink(sinkName));
    ASSERT_TRUE(old);

    const auto restart = run({TESSORA_SOURCE_DIR "/tests/session/restart"});
    ASSERT_TRUE(restart.status.succeeded()) << base::toString(restart.standardError);
    ASSERT_TRUE(test::waitUntil([&] { return back.load(); }, deadline));
    EXPECT_EQ(graph.snapshot()->nodeByName(sinkName), nullptr);

    auto fresh = graph.createNode("adapter", nullSink(sinkName));
    ASSERT_EQ(fresh.result(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return hasSinkPorts(graph, fresh.id()); }, deadline));
    old.reset();
    EXPECT_NE(graph.snapshot()->node(fresh.id()), nullptr)
        << "the old handle's id may name the new node; it must stay";
}

TEST(RegistrySession, RefusalsAndAMissingDaemonGiveFailedHandles) {
    {
        LivePipeWireGraph graph;
        const auto refused = graph.createNode("tessora-keine-fabrik", nullSink(sinkName));
        EXPECT_LT(refused.result(), 0);
        EXPECT_FALSE(refused);
        EXPECT_EQ(refused.id(), noGraphID);
    }
    // A daemon that is not there: the remote's name points nowhere.
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    const std::string saved = remote != nullptr ? remote : "";
    ::setenv("PIPEWIRE_REMOTE", "tessora-kein-daemon", 1);
    {
        LivePipeWireGraph graph;
        EXPECT_EQ(graph.createNode("adapter", nullSink(sinkName)).result(), -ENOTCONN);
        EXPECT_EQ(graph.createLink({}).result(), -ENOTCONN);
        EXPECT_EQ(graph.destroyGlobal(1), -ENOTCONN);
    }
    if (remote != nullptr) {
        ::setenv("PIPEWIRE_REMOTE", saved.c_str(), 1);
    } else {
        ::unsetenv("PIPEWIRE_REMOTE");
    }
}

}  // namespace
}  // namespace tessora::platform
