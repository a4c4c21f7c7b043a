/*
 * Answers questions about audio inputs and streams from the PipeWire graph, in the shape of an API
 * with numeric object ids and selectors. A query takes one snapshot and reads everything from it,
 * so the parts of one answer belong to the same moment. Nodes are sorted into sources and streams
 * by their media class, and their properties supply name, rate, channels and transport. Callers
 * hold either the node name as a lasting uid or the id made by `idOf`, which must be looked up
 * through `nodeForID` and not as a PipeWire global id.
 */
#include "NorvKamera/speech/AudioDevices.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/pipewire/PipeWireGraph.h"

namespace tessora {

namespace {

using platform::GraphNode;
using platform::GraphSnapshot;

constexpr std::array<std::string_view, 3> sourceClasses{"Audio/Source", "Audio/Source/Virtual",
                                                        "Audio/Duplex"};
constexpr std::array<std::string_view, 2> streamClasses{"Stream/Input/Audio",
                                                        "Stream/Output/Audio"};

// What a capture asks for when the daemon's quantum limits cannot be read: PipeWire's own
// defaults for clock.min-quantum and clock.max-quantum.
constexpr std::uint32_t fallbackMinQuantum = 32;
constexpr std::uint32_t fallbackMaxQuantum = 2048;

// Compares the whole class name, not a prefix, which is why the virtual source has its own entry
// in the list. A node without a media class belongs to none.
bool hasClass(const GraphNode& node, const auto& classes) {
    const auto mediaClass = node.prop("media.class");
    return mediaClass && std::find(classes.begin(), classes.end(), *mediaClass) != classes.end();
}

// A positive decimal property; none when missing, malformed or 0.
std::optional<std::uint32_t> positiveNumber(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::uint32_t value = 0;
    const auto* end = text->data() + text->size();
    const auto [at, error] = std::from_chars(text->data(), end, value);
    // `from_chars` stops at the first character that is no digit, so the end is checked too:
    // "48000" gives 48000, "48000 Hz" gives none. Empty text and values beyond 32 bits come back
    // as an error.
    if (error != std::errc() || at != end || value == 0) return std::nullopt;
    return value;
}

// Ids handed out are serials narrowed to 32 bits: the daemon reuses global ids at once.
std::uint32_t idOf(const GraphNode& node) {
    // Keeps the low 32 bits: serial 4294967301 becomes 5.
    return static_cast<std::uint32_t>(node.serial);
}

// The result points into the snapshot, so the caller must hold the snapshot for as long as it uses
// the node.
const GraphNode* nodeForID(const GraphSnapshot& snapshot, std::uint32_t id) {
    const auto it = std::find_if(snapshot.nodes.begin(), snapshot.nodes.end(),
                                 [id](const GraphNode& node) { return idOf(node) == id; });
    return it != snapshot.nodes.end() ? &*it : nullptr;
}

int channelsOf(const GraphNode& node) {
    // A null sink made as "Audio/Source/Virtual" flags its outputs as monitors, so port.monitor
    // says nothing here: every output port counts.
    if (const auto channels = positiveNumber(node.prop("audio.channels"))) return int(*channels);
    // Reached when `audio.channels` is missing, malformed or 0.
    return node.outputPorts;
}

// What a capture of the node receives: 0 for a node that is no source (a sink's monitor is
// reached through the sink, not listed as an input).
int inputChannelsOf(const GraphNode& node) {
    if (!hasClass(node, sourceClasses)) return 0;
    // A property above 2147483647 turns negative in the conversion to int and counts as no
    // channels here.
    return std::max(0, channelsOf(node));
}

// The node's own rate comes first, then the clock rate of the graph; 0 means that neither is
// known.
double sampleRateOf(const GraphSnapshot& snapshot, const GraphNode& node) {
    if (const auto rate = positiveNumber(node.prop("audio.rate"))) return *rate;
    if (snapshot.clockRate && *snapshot.clockRate > 0) return *snapshot.clockRate;
    return 0;
}

std::string nameOf(const GraphNode& node) {
    for (const char* key : {"node.description", "node.nick", "node.name"}) {
        // An empty property counts as missing, so a blank description falls through to the nick
        // and then to the node name.
        if (auto value = node.prop(key); value && !value->empty()) return *value;
    }
    return {};
}

std::uint32_t transportOf(const GraphSnapshot& snapshot, const GraphNode& node) {
    const auto* device = snapshot.device(node.device);
    if (device == nullptr) return transportType::virtualDevice;
    const auto bus = device->prop("device.bus");
    // This test comes before the bus, so a device marked internal counts as built in even when it
    // hangs on USB. A missing property is an empty optional and equals no text.
    if (device->prop("device.form-factor") == "internal" ||
        (device->prop("device.api") == "alsa" && bus == "pci")) {
        return transportType::builtIn;
    }
    if (bus == "usb") return transportType::usb;
    if (bus == "bluetooth") return transportType::bluetooth;
    // A device on another bus, or without a bus entry, has no transport type of its own here.
    return 0;
}

bool hidden(const GraphNode& node) {
    // Only the exact text "true" hides a node; without the property it stays visible.
    return node.prop("tessora.intern") == "true";
}

// The nodes whose outputs are linked into `input`'s ports, in link order, each once.
std::vector<const GraphNode*> linkedInto(const GraphSnapshot& snapshot, const GraphNode& input) {
    std::vector<const GraphNode*> linked;
    for (const auto& link : snapshot.links) {
        // Links carry the graph's own node ids, so this compares `id` and not the value of `idOf`.
        if (link.inputNode != input.id) continue;
        const auto* source = snapshot.node(link.outputNode);
        // A stereo connection has one link per channel, so the same source turns up twice and is
        // kept once. A link whose source is not in the snapshot is passed over.
        if (source != nullptr && std::find(linked.begin(), linked.end(), source) == linked.end()) {
            linked.push_back(source);
        }
    }
    return linked;
}

}  // namespace

bool isAudioSourceNode(const platform::GraphNode& node) {
    return hasClass(node, sourceClasses);
}

bool isAudioStreamNode(const platform::GraphNode& node) {
    return hasClass(node, streamClasses);
}

std::vector<AudioInputDevice> audioInputDevices(const platform::PipeWireGraph& graph,
                                                const std::string& ausgenommen) {
    const auto snapshot = graph.snapshot();
    std::vector<AudioInputDevice> devices;
    for (const auto& node : snapshot->nodes) {
        if (!isAudioSourceNode(node) || hidden(node)) continue;
        const auto uid = node.prop("node.name");
        // The node name serves as the uid by which `audioDeviceID` finds the device again, so a
        // node without one cannot be offered.
        if (!uid || uid->empty() || *uid == ausgenommen) continue;
        const int channels = inputChannelsOf(node);
        // With neither a channel property nor output ports there is nothing to record, and the
        // node is left out.
        if (channels <= 0) continue;
        devices.push_back(AudioInputDevice{
            .id = idOf(node),
            .uid = *uid,
            .name = nameOf(node),
            .sampleRate = sampleRateOf(*snapshot, node),
            .channels = channels,
            .transportType = transportOf(*snapshot, node),
        });
    }
    return devices;
}

namespace {

// The node name a "default" entry holds ({"name":…}); none when missing or unparsable.
std::optional<std::string> defaultNodeName(const platform::GraphSnapshot& snapshot,
                                           const std::string& key) {
    const auto value = snapshot.defaultValue(key);
    if (!value) return std::nullopt;
    // With `false` as the third argument a parse error throws nothing but gives a discarded value,
    // which is no object and is caught by the next check.
    const auto json = nlohmann::json::parse(*value, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto name = json.find("name");
    if (name == json.end() || !name->is_string()) return std::nullopt;
    return name->get<std::string>();
}

}  // namespace

// Goes from the metadata entry to a name and from there to a node. A default that names a node
// absent from the graph therefore gives none.
std::optional<std::uint32_t> defaultInputDeviceID(const platform::PipeWireGraph& graph) {
    const auto snapshot = graph.snapshot();
    const auto name = defaultNodeName(*snapshot, "default.audio.source");
    if (!name) return std::nullopt;
    const auto* node = snapshot->nodeByName(*name);
    if (node == nullptr) return std::nullopt;
    return idOf(*node);
}

// The configured source is the chosen one, which can differ from the source in effect. The name is
// returned even when no such node is present. The temporary snapshot lasts until the end of the
// statement, and the result is a copy.
std::optional<std::string> configuredInputUID(const platform::PipeWireGraph& graph) {
    return defaultNodeName(*graph.snapshot(), "default.configured.audio.source");
}

std::optional<std::string> defaultOutputUID(const platform::PipeWireGraph& graph) {
    return defaultNodeName(*graph.snapshot(), "default.audio.sink");
}

// Looks through all nodes by name, so it also finds sinks and the hidden nodes that
// `audioInputDevices` leaves out.
std::optional<std::uint32_t> audioDeviceID(const platform::PipeWireGraph& graph,
                                           const std::string& uid) {
    const auto snapshot = graph.snapshot();
    const auto* node = snapshot->nodeByName(uid);
    if (node == nullptr) return std::nullopt;
    return idOf(*node);
}

// Two selectors are served, the uid and the display name; an unknown object and any other selector
// both give none.
std::optional<std::string> audioStringProperty(const platform::PipeWireGraph& graph,
                                               std::uint32_t object, std::uint32_t selector) {
    const auto snapshot = graph.snapshot();
    const auto* node = nodeForID(*snapshot, object);
    if (node == nullptr) return std::nullopt;
    if (selector == audioSelector::uid) return node->prop("node.name");
    if (selector == audioSelector::name) {
        auto name = nameOf(*node);
        if (name.empty()) return std::nullopt;
        return name;
    }
    return std::nullopt;
}

// A result of 0 does not tell an unknown id from a node that is no source.
int inputChannelCount(const platform::PipeWireGraph& graph, std::uint32_t device) {
    const auto snapshot = graph.snapshot();
    const auto* node = nodeForID(*snapshot, device);
    return node != nullptr ? inputChannelsOf(*node) : 0;
}

std::optional<AudioStreamFormat> inputStreamFormat(const platform::PipeWireGraph& graph,
                                                   std::uint32_t device) {
    const auto snapshot = graph.snapshot();
    const auto* node = nodeForID(*snapshot, device);
    if (node == nullptr) return std::nullopt;
    const int channels = channelsOf(*node);
    // Without a channel there is no input stream to describe.
    if (channels <= 0) return std::nullopt;
    // The format is interleaved 32-bit float with one frame per packet, so two channels make 2 × 4
    // = 8 bytes for both the frame and the packet.
    const auto bytesPerFrame = std::uint32_t(channels) * std::uint32_t(sizeof(float));
    return AudioStreamFormat{
        .sampleRate = sampleRateOf(*snapshot, *node),
        .formatFlags = formatFlagIsFloat | formatFlagIsPacked,
        .bytesPerPacket = bytesPerFrame,
        .framesPerPacket = 1,
        .bytesPerFrame = bytesPerFrame,
        .channelsPerFrame = std::uint32_t(channels),
        .bitsPerChannel = 32,
    };
}

// Changes nothing in the graph: it returns the size a capture can ask for within the daemon's
// limits. With the fallback limits, 16 becomes 32, 512 stays and 4096 becomes 2048.
std::optional<std::uint32_t> setInputBufferFrameSize(const platform::PipeWireGraph& graph,
                                                     std::uint32_t device, std::uint32_t frames) {
    const auto snapshot = graph.snapshot();
    if (nodeForID(*snapshot, device) == nullptr) return std::nullopt;
    const std::uint32_t lowest = snapshot->clockMinQuantum.value_or(fallbackMinQuantum);
    // A daemon configured with max below min gets min: the clamp needs an ordered range.
    const std::uint32_t highest =
        std::max(lowest, snapshot->clockMaxQuantum.value_or(fallbackMaxQuantum));
    return std::clamp(frames, lowest, highest);
}

// Serves the system object with its lists of sources and streams, and a single stream with the
// nodes that feed it. Every other combination gives an empty list, not an error.
std::vector<std::uint32_t> audioObjectIDList(const platform::PipeWireGraph& graph,
                                             std::uint32_t object, std::uint32_t selector) {
    const auto snapshot = graph.snapshot();
    std::vector<std::uint32_t> ids;
    if (object == audioSystemObject &&
        (selector == audioSelector::devices || selector == audioSelector::processes)) {
        const bool devices = selector == audioSelector::devices;
        for (const auto& node : snapshot->nodes) {
            // Hidden nodes are included here, unlike in `audioInputDevices`. The processes are
            // stream nodes, so a program with two streams appears twice.
            if (devices ? isAudioSourceNode(node) : isAudioStreamNode(node)) {
                ids.push_back(idOf(node));
            }
        }
        return ids;
    }
    if (selector == audioSelector::processDevices) {
        const auto* stream = nodeForID(*snapshot, object);
        if (stream == nullptr || !isAudioStreamNode(*stream)) return ids;
        for (const auto* linked : linkedInto(*snapshot, *stream)) ids.push_back(idOf(*linked));
    }
    return ids;
}

// Finds what feeds a filter. A filter commonly has a capture and a playback node with the same
// link group; asked about the playback node, this reaches the capture node through the group and
// returns the name of the microphone linked into it. No group gives none, while a group with
// nothing linked gives an empty list.
std::optional<std::vector<std::string>> audioStringListProperty(
    const platform::PipeWireGraph& graph, std::uint32_t object, std::uint32_t selector) {
    if (selector != audioSelector::subDevices) return std::nullopt;
    const auto snapshot = graph.snapshot();
    const auto* node = nodeForID(*snapshot, object);
    if (node == nullptr) return std::nullopt;
    const auto group = node->prop("node.link-group");
    if (!group) return std::nullopt;
    // One hop only: a chain of filters is seen one filter at a time.
    std::vector<std::string> names;
    for (const auto& member : snapshot->nodes) {
        // `group` is known to be set here, so nodes without a link group never match. The queried
        // node itself is skipped, and what is linked into it is not listed on its account.
        if (member.id == node->id || member.prop("node.link-group") != group) continue;
        for (const auto* linked : linkedInto(*snapshot, member)) {
            auto name = linked->prop("node.name");
            // Compared by name over all members, so a source feeding two of them is listed once.
            if (name && std::find(names.begin(), names.end(), *name) == names.end()) {
                names.push_back(std::move(*name));
            }
        }
    }
    return names;
}

}  // namespace tessora
