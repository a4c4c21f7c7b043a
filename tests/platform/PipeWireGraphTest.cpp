/*
 * Checks the lookups of a graph snapshot, mostly against small graphs put together in a
 * FakePipeWireGraph. The tests fill the fake first and then read through snapshot(). Lookups of
 * nodes, clients and devices give a null pointer for what is absent, while properties and defaults
 * give an empty optional.
 */
#include "platform/pipewire/PipeWireGraph.h"

#include <gtest/gtest.h>

#include "platform/FakePipeWireGraph.h"

namespace tessora::platform {
namespace {

GraphNode named(const std::string& name, std::uint32_t id = 0, std::uint64_t serial = 0) {
    GraphNode node;
    node.id = id;
    node.serial = serial;
    node.props = {{"node.name", name}};
    return node;
}

// Ids arrive out of order and get reused; the lookups must still find each object by its own
// key and never confuse a global id with a serial.
TEST(GraphSnapshotTest, LooksUpNodesByIDSerialAndName) {
    FakePipeWireGraph graph;
    // Node c has global id 57 and node b has serial 57, so a lookup that mixed up the two keys
    // would return the wrong node below. The ids come in as 57, 31, 44 and must be listed as 31,
    // 44, 57.
    graph.addNode(named("c", 57, 400));
    graph.addNode(named("a", 31, 500));
    graph.addNode(named("b", 44, 57));
    const auto snapshot = graph.snapshot();

    ASSERT_EQ(snapshot->nodes.size(), 3u);
    EXPECT_EQ(snapshot->nodes[0].id, 31u) << "lists stay in ascending global id";
    ASSERT_NE(snapshot->node(57), nullptr);
    EXPECT_EQ(snapshot->node(57)->prop("node.name"), "c");
    EXPECT_EQ(snapshot->node(45), nullptr);
    EXPECT_EQ(snapshot->node(noGraphID), nullptr);

    ASSERT_NE(snapshot->nodeBySerial(57), nullptr);
    EXPECT_EQ(snapshot->nodeBySerial(57)->id, 44u) << "serial 57, not global 57";
    EXPECT_EQ(snapshot->nodeBySerial(31), nullptr);

    ASSERT_NE(snapshot->nodeByName("a"), nullptr);
    EXPECT_EQ(snapshot->nodeByName("a")->serial, 500u);
    // No node here has an empty name, and names are matched with case, so "A" does not find "a".
    EXPECT_EQ(snapshot->nodeByName(""), nullptr);
    EXPECT_EQ(snapshot->nodeByName("A"), nullptr);
}

TEST(GraphSnapshotTest, PropsAnswerNoneForMissingKeysAndKeepEmptyValues) {
    GraphNode node;
    node.props = {{"node.description", ""}, {"media.class", "Audio/Source"}};
    EXPECT_EQ(node.prop("media.class"), "Audio/Source");
    EXPECT_EQ(node.prop("node.description"), "") << "an empty value is still a value";
    EXPECT_EQ(node.prop("node.nick"), std::nullopt);

    GraphObject object{7, {{"device.bus", "usb"}}};
    EXPECT_EQ(object.prop("device.bus"), "usb");
    EXPECT_EQ(object.prop("device.api"), std::nullopt);
}

TEST(GraphSnapshotTest, FindsClientsAndDevicesByID) {
    FakePipeWireGraph graph;
    // The fake picks the ids and returns them. Client and device get different ones, so the
    // device's id finds no client.
    const auto client = graph.addClient({{"application.name", "pw-record"}});
    const auto device = graph.addDevice({{"device.bus", "pci"}});
    const auto snapshot = graph.snapshot();
    ASSERT_NE(snapshot->client(client), nullptr);
    EXPECT_EQ(snapshot->client(client)->prop("application.name"), "pw-record");
    EXPECT_EQ(snapshot->client(device), nullptr) << "a device id is no client";
    ASSERT_NE(snapshot->device(device), nullptr);
    EXPECT_EQ(snapshot->device(device)->prop("device.bus"), "pci");
    EXPECT_EQ(snapshot->device(noGraphID), nullptr);
}

// Only subject 0 (the core) holds the system defaults; per-node entries share the keys.
TEST(GraphSnapshotTest, DefaultValueReadsSubjectZeroOnly) {
    FakePipeWireGraph graph;
    graph.setDefault("default.audio.source", R"({"name":"node-on-44"})", "Spa:String:JSON", 44);
    EXPECT_EQ(graph.snapshot()->defaultValue("default.audio.source"), std::nullopt);
    graph.setDefault("default.audio.source", R"({"name":"mic"})");
    EXPECT_EQ(graph.snapshot()->defaultValue("default.audio.source"), R"({"name":"mic"})");
    // Writing nullopt takes the entry away, so the key then reads as none, like the sink key that
    // was never set.
    graph.setDefault("default.audio.source", std::nullopt);
    EXPECT_EQ(graph.snapshot()->defaultValue("default.audio.source"), std::nullopt);
    EXPECT_EQ(graph.snapshot()->defaultValue("default.audio.sink"), std::nullopt);
}

}  // namespace
}  // namespace tessora::platform
