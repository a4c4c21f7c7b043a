/*
 * Checks how input devices, channel counts, defaults, stream formats, buffer sizes and object
 * lists are read from a PipeWire graph. Each test fills a fake graph with nodes and, where needed,
 * links, clock limits or default metadata, then asks the functions under test, so no running
 * daemon takes part. To callers a device is known by its node's serial, while links and removals
 * inside the graph go by the global id. Several tests therefore give a node two different numbers
 * and check that only the serial leads to it.
 */
#include "NorvKamera/speech/AudioDevices.h"

#include <gtest/gtest.h>

#include "platform/FakePipeWireGraph.h"

namespace tessora {
namespace {

using platform::FakePipeWireGraph;
using platform::GraphLink;
using platform::GraphNode;
using platform::GraphProps;

// Leaves id and serial at GraphNode's defaults. A test that looks the node up by serial has to set
// one before adding the node to a graph.
GraphNode nodeWith(GraphProps props, int outputPorts = 0, int inputPorts = 0) {
    GraphNode node;
    node.props = std::move(props);
    node.outputPorts = outputPorts;
    node.inputPorts = inputPorts;
    return node;
}

// One node per case, alone in its graph, through audioInputDevices("").
struct DeviceCase {
    // Printed when a check fails, since all cases run through the same test body.
    const char* what;
    GraphProps props;
    // Stands in for the channel count when audio.channels is missing or is no positive whole
    // number.
    int outputPorts = 0;
    // Props of the node's device; none: the node has no device.
    std::optional<GraphProps> device{};
    // The graph's clock rate, which becomes the device's sample rate when the node's own
    // audio.rate is missing or malformed.
    std::optional<std::uint32_t> clockRate{};
    // None: the node is left out.
    std::optional<AudioInputDevice> expected{};
};

class AudioInputDevicesTest : public testing::TestWithParam<DeviceCase> {};

TEST_P(AudioInputDevicesTest, ReadsTheNodeAsTheRulesSay) {
    const auto& c = GetParam();
    FakePipeWireGraph graph;
    // Only the rate matters to the device list; the two quantum limits stay unset.
    graph.setClock(c.clockRate, std::nullopt, std::nullopt);
    auto node = nodeWith(c.props, c.outputPorts);
    // The device has to be added first, because the node refers to it by the value addDevice
    // returns.
    if (c.device) node.device = graph.addDevice(*c.device);
    // The serial must come back as the device's id. The table leaves the id at 0 in each expected
    // device, and 777 is filled in below before the comparison.
    node.serial = 777;
    graph.addNode(node);

    const auto devices = audioInputDevices(graph, "");
    if (!c.expected) {
        EXPECT_TRUE(devices.empty()) << c.what;
        return;
    }
    // Stops the test here when the count is wrong, so that devices[0] is never read from an empty
    // list.
    ASSERT_EQ(devices.size(), 1u) << c.what;
    auto expected = *c.expected;
    expected.id = 777;
    EXPECT_EQ(devices[0], expected) << c.what;
}

// A complete source that most cases start from, changing a property or two through with(). Taken
// as it is with 2 output ports and no device, it reads as a virtual device with 2 channels at
// 48000.
const GraphProps mic{{"media.class", "Audio/Source"},
                     {"node.name", "mic"},
                     {"node.description", "Mikrofon"},
                     {"audio.channels", "2"},
                     {"audio.rate", "48000"}};

// Returns a changed copy. The props are taken by value, so mic itself stays as it is and calls can
// be nested. Passing nullopt erases the key, whereas an empty string keeps the key with an empty
// value; the node.name cases need both.
GraphProps with(GraphProps props, const std::string& key, std::optional<std::string> value) {
    if (value) {
        props[key] = *value;
    } else {
        props.erase(key);
    }
    return props;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioInputDevicesTest,
    testing::Values(
        DeviceCase{"a plain source", mic, 2,
                   GraphProps{{"device.api", "alsa"}, {"device.bus", "usb"}}, std::nullopt,
                   AudioInputDevice{0, "mic", "Mikrofon", 48000, 2, transportType::usb}},
        DeviceCase{"a null sink as virtual source: monitor-flagged outputs still count",
                   {{"media.class", "Audio/Source/Virtual"}, {"node.name", "null"}},
                   2,
                   std::nullopt,
                   44100,
                   AudioInputDevice{0, "null", "null", 44100, 2, transportType::virtualDevice}},
        DeviceCase{"a duplex node", with(mic, "media.class", "Audio/Duplex"), 2, std::nullopt,
                   std::nullopt,
                   AudioInputDevice{0, "mic", "Mikrofon", 48000, 2, transportType::virtualDevice}},
        DeviceCase{"a sink is no input", with(mic, "media.class", "Audio/Sink"), 2},
        DeviceCase{"a recording stream is no input", with(mic, "media.class", "Stream/Input/Audio"),
                   2},
        DeviceCase{"our own nodes are hidden", with(mic, "tessora.intern", "true"), 2},
        DeviceCase{"no channels and no ports", with(mic, "audio.channels", std::nullopt), 0},
        DeviceCase{"a malformed channel count falls back to the ports",
                   with(mic, "audio.channels", "zwei"), 1, std::nullopt, std::nullopt,
                   AudioInputDevice{0, "mic", "Mikrofon", 48000, 1, transportType::virtualDevice}},
        DeviceCase{"no node.name: no uid to read", with(mic, "node.name", std::nullopt), 2},
        DeviceCase{"an empty node.name is no uid either", with(mic, "node.name", ""), 2},
        DeviceCase{"no media.class: nothing says it is a source",
                   with(mic, "media.class", std::nullopt), 2},
        DeviceCase{"the virtual microphone's node is a source like any other",
                   with(mic, "node.name", "3FE82EB7-ABF5-498D-A08F-932A025039DE"), 2,
                   std::nullopt, std::nullopt,
                   AudioInputDevice{0, "3FE82EB7-ABF5-498D-A08F-932A025039DE", "Mikrofon", 48000,
                                    2, transportType::virtualDevice}},
        DeviceCase{"a malformed or zero rate: the clock's",
                   with(mic, "audio.rate", "48k"), 2, std::nullopt, 44100,
                   AudioInputDevice{0, "mic", "Mikrofon", 44100, 2, transportType::virtualDevice}},
        DeviceCase{"a negative channel count falls back to the ports",
                   with(mic, "audio.channels", "-2"), 0},
        DeviceCase{"the nick when there is no description",
                   with(with(mic, "node.description", std::nullopt), "node.nick", "Nick"), 2,
                   std::nullopt, std::nullopt,
                   AudioInputDevice{0, "mic", "Nick", 48000, 2, transportType::virtualDevice}},
        DeviceCase{"the uid when there is no name either",
                   with(mic, "node.description", std::nullopt), 2, std::nullopt, std::nullopt,
                   AudioInputDevice{0, "mic", "mic", 48000, 2, transportType::virtualDevice}},
        DeviceCase{"no rate: the clock's", with(mic, "audio.rate", std::nullopt), 2, std::nullopt,
                   96000,
                   AudioInputDevice{0, "mic", "Mikrofon", 96000, 2, transportType::virtualDevice}},
        DeviceCase{"no rate and no clock: 0", with(mic, "audio.rate", std::nullopt), 2,
                   std::nullopt, std::nullopt,
                   AudioInputDevice{0, "mic", "Mikrofon", 0, 2, transportType::virtualDevice}},
        DeviceCase{"an internal form factor is built in", mic, 2,
                   GraphProps{{"device.form-factor", "internal"}}, std::nullopt,
                   AudioInputDevice{0, "mic", "Mikrofon", 48000, 2, transportType::builtIn}},
        DeviceCase{"ALSA on PCI is built in", mic, 2,
                   GraphProps{{"device.api", "alsa"}, {"device.bus", "pci"}}, std::nullopt,
                   AudioInputDevice{0, "mic", "Mikrofon", 48000, 2, transportType::builtIn}},
        DeviceCase{"Bluetooth", mic, 2,
                   GraphProps{{"device.api", "bluez5"}, {"device.bus", "bluetooth"}}, std::nullopt,
                   AudioInputDevice{0, "mic", "Mikrofon", 48000, 2, transportType::bluetooth}},
        DeviceCase{"a device that says nothing: unknown", mic, 2,
                   GraphProps{{"device.api", "alsa"}}, std::nullopt,
                   AudioInputDevice{0, "mic", "Mikrofon", 48000, 2, 0}}));

// The nodes are added as c, a, b. With a excluded the result must be c, b: a list sorted by uid
// would put b first. The excluded uid is compared with node.name.
TEST(AudioDevicesTest, ListsInGlobalOrderAndLeavesOutTheExcludedUID) {
    FakePipeWireGraph graph;
    graph.addNode(nodeWith(with(mic, "node.name", "c"), 1));
    graph.addNode(nodeWith(with(mic, "node.name", "a"), 1));
    graph.addNode(nodeWith(with(mic, "node.name", "b"), 1));
    std::vector<std::string> uids;
    for (const auto& device : audioInputDevices(graph, "a")) uids.push_back(device.uid);
    EXPECT_EQ(uids, (std::vector<std::string>{"c", "b"}));
}

// Zero stands for every failure here: an unknown serial, a node that is no source, or a source
// with neither a channel property nor ports. Callers get a plain number and no separate error.
TEST(AudioDevicesTest, InputChannelCountIsZeroOnAnyFailure) {
    struct Case {
        const char* what;
        GraphProps props;
        int outputPorts;
        int expected;
    };
    // The property wins over the ports when it can be read: mic says 2 and has 1 port, so 2 is
    // expected. "2.0" is not a whole number in this reading, so the single port counts instead.
    const Case cases[] = {
        {"audio.channels", mic, 1, 2},
        {"no audio.channels: the output ports", with(mic, "audio.channels", std::nullopt), 3, 3},
        {"malformed: the output ports", with(mic, "audio.channels", "2.0"), 1, 1},
        {"neither", with(mic, "audio.channels", std::nullopt), 0, 0},
        {"a sink has no input channels", with(mic, "media.class", "Audio/Sink"), 2, 0},
        {"nor a player's stream", with(mic, "media.class", "Stream/Output/Audio"), 2, 0},
        {"nor a node without a class", with(mic, "media.class", std::nullopt), 2, 0},
    };
    for (const auto& c : cases) {
        FakePipeWireGraph graph;
        auto node = nodeWith(c.props, c.outputPorts);
        // The id and the serial differ so that a lookup by the wrong one shows up: 500 must find
        // the node and 40 must not.
        node.id = 40;
        node.serial = 500;
        graph.addNode(node);
        EXPECT_EQ(inputChannelCount(graph, 500), c.expected) << c.what;
        EXPECT_EQ(inputChannelCount(graph, 40), 0) << c.what << ": a global id is no device";
    }
    EXPECT_EQ(inputChannelCount(FakePipeWireGraph{}, 500), 0) << "no such device";
}

// PipeWire hands an unplugged microphone's global id to the next object at once: the id we
// gave out must not lead to the newcomer.
TEST(AudioDevicesTest, AReusedGlobalIDMapsByItsSerial) {
    FakePipeWireGraph graph;
    auto old = nodeWith(with(mic, "node.name", "alt"), 2);
    old.id = 40;
    old.serial = 100;
    graph.addNode(old);
    const auto oldID = audioDeviceID(graph, "alt");
    // The serial is the id given out, not the global id 40. The assertion also guards the
    // dereferences of oldID further down.
    ASSERT_EQ(oldID, 100u);

    graph.removeNode(40);
    auto fresh = nodeWith(with(with(mic, "node.name", "neu"), "audio.channels", "1"), 1);
    // The newcomer takes over global id 40 but has a serial of its own, 101. That serial is the
    // only thing that tells it from the unplugged microphone.
    fresh.id = 40;
    fresh.serial = 101;
    graph.addNode(fresh);

    // Serial 100 now leads nowhere. The property, the format and the buffer size must all be
    // nullopt, not the values of the node that holds id 40 now.
    EXPECT_EQ(audioStringProperty(graph, *oldID, audioSelector::uid), std::nullopt);
    EXPECT_EQ(inputStreamFormat(graph, *oldID), std::nullopt);
    EXPECT_EQ(setInputBufferFrameSize(graph, *oldID, 480), std::nullopt);
    EXPECT_EQ(audioDeviceID(graph, "neu"), 101u);
    EXPECT_EQ(audioStringProperty(graph, 101, audioSelector::uid), "neu");
    EXPECT_EQ(audioStringProperty(graph, 101, audioSelector::name), "Mikrofon");
    // A selector the function does not know gives nullopt even though the device exists.
    EXPECT_EQ(audioStringProperty(graph, 101, fourCharCode("what")), std::nullopt);
    EXPECT_EQ(audioStringProperty(graph, 40, audioSelector::uid), std::nullopt)
        << "40 is a global id";
}

// A default is found only when the metadata value is a JSON object with a string under "name" and
// a node of that name is in the graph. Whatever else the value holds must give nullopt and not an
// error.
TEST(AudioDevicesTest, DefaultInputParsesTheMetadataJSON) {
    struct Case {
        std::optional<std::string> value;
        bool found;
    };
    // The failing values each break one condition: bare text, a JSON string without an object, an
    // unclosed object, a number as the name, a wrong key, an array, a name without a node, and
    // bytes before the object that are not valid UTF-8.
    const Case cases[] = {
        {R"({"name":"mic"})", true},
        {R"({ "name": "mic" })", true},  // as wpctl writes it
        {std::nullopt, false},
        {"", false},
        {"mic", false},
        {R"("mic")", false},
        {R"({"name":"mic")", false},
        {R"({"name":5})", false},
        {R"({"nom":"mic"})", false},
        {R"(["mic"])", false},
        {R"({"name":"ghost"})", false},
        {"\xff\xfe{\"name\":\"mic\"}", false},
    };
    for (const auto& c : cases) {
        FakePipeWireGraph graph;
        auto node = nodeWith(mic, 2);
        // The name in the metadata leads to the node, and the node's serial is what must come
        // back.
        node.serial = 321;
        graph.addNode(node);
        // A missing value leaves the key unset, which is a different case from the empty string in
        // the table.
        if (c.value) graph.setDefault("default.audio.source", c.value);
        EXPECT_EQ(defaultInputDeviceID(graph),
                  c.found ? std::optional<std::uint32_t>(321) : std::nullopt)
            << c.value.value_or("(missing)");
    }
}

// The other defaults read the same way; only subject 0 counts.
TEST(AudioDevicesTest, DefaultOutputAndConfiguredInputNameOnlyWellFormedEntries) {
    struct Case {
        std::optional<std::string> value;
        std::uint32_t subject;
        std::optional<std::string> expected;
    };
    // These functions return the name itself, so "ghost" is a valid answer here, although the same
    // entry gives no device in defaultInputDeviceID. The entry with subject 42 is well formed and
    // is still ignored, because it describes another object than subject 0.
    const Case cases[] = {
        {R"({"name":"speaker"})", 0, "speaker"},
        {R"({"name":"ghost"})", 0, "ghost"},  // a name, whether or not such a node exists
        {R"({"name":"speaker"})", 42, std::nullopt},
        {std::nullopt, 0, std::nullopt},
        {"speaker", 0, std::nullopt},
        {R"({"name":["speaker"]})", 0, std::nullopt},
        {R"({"name":"speaker",)", 0, std::nullopt},
        {"null", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        FakePipeWireGraph graph;
        // Both keys get the same value, as both readers must accept and reject the same entries.
        for (const char* key : {"default.audio.sink", "default.configured.audio.source"}) {
            if (c.value) graph.setDefault(key, c.value, "Spa:String:JSON", c.subject);
        }
        const auto what = c.value.value_or("(missing)") + " @" + std::to_string(c.subject);
        EXPECT_EQ(defaultOutputUID(graph), c.expected) << what;
        EXPECT_EQ(configuredInputUID(graph), c.expected) << what;
    }
}

// With audio.channels erased, the 3 output ports give the channel count. A sample is a 32-bit
// float, so a frame takes 3 * 4 = 12 bytes, and with one frame per packet a packet takes 12 bytes
// too.
TEST(AudioDevicesTest, InputStreamFormatIsPackedFloatOfTheNodesChannelsAndRate) {
    FakePipeWireGraph graph;
    auto node = nodeWith(with(with(mic, "audio.channels", std::nullopt), "audio.rate", "44100"), 3);
    node.serial = 55;
    graph.addNode(node);
    const auto format = inputStreamFormat(graph, 55);
    // The format is optional and is dereferenced from here on, so the test has to stop if there is
    // none.
    ASSERT_TRUE(format);
    EXPECT_EQ(format->sampleRate, 44100);
    EXPECT_EQ(format->formatID, fourCharCode("lpcm"));
    EXPECT_EQ(format->formatFlags, formatFlagIsFloat | formatFlagIsPacked);
    EXPECT_EQ(format->channelsPerFrame, 3u);
    EXPECT_EQ(format->bitsPerChannel, 32u);
    EXPECT_EQ(format->bytesPerFrame, 12u);
    EXPECT_EQ(format->bytesPerPacket, 12u);
    EXPECT_EQ(format->framesPerPacket, 1u);
}

TEST(AudioDevicesTest, BufferFrameSizeClampsToTheQuantumLimits) {
    struct Case {
        // The quantum limits the clock reports; nullopt means that it reports no such limit.
        std::optional<std::uint32_t> min, max;
        std::uint32_t frames, expected;
    };
    // A missing limit is replaced on its own, the lower by 32 and the upper by 2048. So 31 becomes
    // 32 and 2049 becomes 2048, and with only a minimum of 64 a request for 4096 still ends at
    // 2048. When the maximum is below the minimum, the minimum wins: 100 asked within 256 and 128
    // gives 256.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 480, 480},
        {std::nullopt, std::nullopt, 31, 32},
        {std::nullopt, std::nullopt, 32, 32},
        {std::nullopt, std::nullopt, 2049, 2048},
        {std::nullopt, std::nullopt, 0, 32},
        {64, 1024, 63, 64},
        {64, 1024, 1024, 1024},
        {64, 1024, 1025, 1024},
        {64, std::nullopt, 4096, 2048},
        {std::nullopt, 128, 16, 32},
        {256, 128, 100, 256},  // a daemon configured with max below min
        {128, 4096, 64, 128},
        {128, 4096, 8192, 4096},
        {std::nullopt, std::nullopt, 64, 64},  // the range unreadable: as asked
    };
    for (const auto& c : cases) {
        FakePipeWireGraph graph;
        graph.setClock(48000, c.min, c.max);
        auto node = nodeWith(mic, 2);
        node.serial = 9;
        graph.addNode(node);
        // The return value is the size after clamping, so a caller learns from it what it got
        // instead of what it asked for.
        EXPECT_EQ(setInputBufferFrameSize(graph, 9, c.frames), c.expected)
            << c.min.value_or(0) << "…" << c.max.value_or(0) << " asked " << c.frames;
    }
}

// The usage watch's graph: two microphones, a program recording from both (one of them over two
// channels), a player, and an echo-cancel filter fed by the first microphone.
class AudioGraphListsTest : public testing::Test {
protected:
    // Serials run from 10 to 16 in the order of adding, and the expected device and process lists
    // below follow that order. The members keep the global ids that addNode returns, because links
    // are made between those.
    void SetUp() override {
        micA = addNode(with(mic, "node.name", "mic-a"), 2, 0, 10);
        micB = addNode(with(mic, "node.name", "mic-b"), 1, 0, 11);
        sink = addNode({{"media.class", "Audio/Sink"}, {"node.name", "speaker"}}, 0, 2, 12);
        recorder = addNode({{"media.class", "Stream/Input/Audio"}, {"node.name", "rec"}}, 0, 2, 13);
        player = addNode({{"media.class", "Stream/Output/Audio"}, {"node.name", "play"}}, 2, 0, 14);
        ecCapture = addNode({{"media.class", "Stream/Input/Audio"},
                             {"node.name", "ec-capture"},
                             {"node.link-group", "ec-1"}},
                            0, 1, 15);
        // Shares the link group ec-1 with ec-capture. No link joins the two halves of the filter,
        // so the group is the only way from this source to what feeds it.
        ecSource = addNode({{"media.class", "Audio/Source"},
                            {"node.name", "ec-source"},
                            {"node.link-group", "ec-1"},
                            {"audio.channels", "1"}},
                           1, 0, 16);
        // The order of these links is part of the test: the recorder's devices are expected as
        // mic-b, mic-a, ec-source. The second link from mic-a must not list it twice.
        link(micB, recorder);
        link(micA, recorder);
        link(micA, recorder);
        link(player, sink);
        link(micA, ecCapture);
        link(ecSource, recorder);
    }

    // Returns the node's global id, which is good for link(). Queries in the tests use the serial
    // passed in here.
    std::uint32_t addNode(GraphProps props, int outputs, int inputs, std::uint64_t serial) {
        auto node = nodeWith(std::move(props), outputs, inputs);
        node.serial = serial;
        return graph.addNode(node);
    }
    void link(std::uint32_t from, std::uint32_t to) {
        graph.addLink(GraphLink{
            .outputNode = from, .inputNode = to, .state = platform::GraphLinkState::active});
    }

    // GoogleTest builds a new fixture for each test, so nodes and links that one test adds do not
    // reach another.
    FakePipeWireGraph graph;
    std::uint32_t micA = 0, micB = 0, sink = 0, recorder = 0, player = 0, ecCapture = 0,
                  ecSource = 0;
};

TEST_F(AudioGraphListsTest, ListsSourcesStreamsAndLinkedDevicesBySerial) {
    using List = std::vector<std::uint32_t>;
    // The sink with serial 12 is missing because only sources count as devices. The filter's
    // source, 16, is listed like a microphone.
    EXPECT_EQ(audioObjectIDList(graph, audioSystemObject, audioSelector::devices),
              (List{10, 11, 16}));
    // Streams of both directions count, the player as well as the recorder, and so does the
    // filter's capture side.
    EXPECT_EQ(audioObjectIDList(graph, audioSystemObject, audioSelector::processes),
              (List{13, 14, 15}));
    EXPECT_EQ(audioObjectIDList(graph, 13, audioSelector::processDevices), (List{11, 10, 16}))
        << "in link order, mic-a once for its two channels";
    EXPECT_EQ(audioObjectIDList(graph, 14, audioSelector::processDevices), List{})
        << "a player has no inputs";
    EXPECT_EQ(audioObjectIDList(graph, 10, audioSelector::processDevices), List{}) << "no stream";
    // An unknown object gives an empty list, the same answer as a known object without entries.
    EXPECT_EQ(audioObjectIDList(graph, 99, audioSelector::processDevices), List{});
    EXPECT_EQ(audioObjectIDList(graph, 10, audioSelector::devices), List{})
        << "only the system lists";
    EXPECT_EQ(audioObjectIDList(graph, audioSystemObject, fourCharCode("what")), List{});
}

// A program recording from the echo-cancelled source records what feeds the filter's capture.
TEST_F(AudioGraphListsTest, SubDevicesOfAFilterAreWhatFeedsTheOtherMembersOfItsGroup) {
    using Names = std::vector<std::string>;
    // The path runs from ec-source over the group ec-1 to ec-capture, and from there back along
    // its incoming link to mic-a.
    EXPECT_EQ(audioStringListProperty(graph, 16, audioSelector::subDevices), Names{"mic-a"});
    // Empty and nullopt mean different things here. A group member whose partners have no incoming
    // links gives an empty list; a node without a group, an unknown object or another selector
    // gives nullopt.
    EXPECT_EQ(audioStringListProperty(graph, 15, audioSelector::subDevices), Names{})
        << "the source member has no inputs";
    EXPECT_EQ(audioStringListProperty(graph, 10, audioSelector::subDevices), std::nullopt)
        << "no filter";
    EXPECT_EQ(audioStringListProperty(graph, 16, audioSelector::uid), std::nullopt);
    EXPECT_EQ(audioStringListProperty(graph, 99, audioSelector::subDevices), std::nullopt);

    // One hop: a loopback before the filter is not followed through.
    const auto loop = addNode({{"media.class", "Stream/Output/Audio"},
                               {"node.name", "loop-out"},
                               {"node.link-group", "loop-1"}},
                              1, 0, 17);
    // The capture side now has two feeders. loop-out is reported by its own name, after mic-a in
    // link order, and its own group loop-1 is not searched.
    link(loop, ecCapture);
    EXPECT_EQ(audioStringListProperty(graph, 16, audioSelector::subDevices),
              (Names{"mic-a", "loop-out"}));
}

}  // namespace
}  // namespace tessora
