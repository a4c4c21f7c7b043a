#pragma once
// The audio devices and streams of the PipeWire graph in the terms the microphone pipeline,
// the default-input switcher and the usage watch ask in: devices with ids, UIDs, names, rates
// and channel counts, properties read by four-character selector. An id is a node's
// object.serial (narrowed to 32 bits), mapped back to the node's current global for every call,
// because PipeWire hands a freed global id to the next object at once while serials are never
// reused. Thread: any; every call reads one snapshot of the graph.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessora::platform {
class PipeWireGraph;
struct GraphNode;
}

namespace tessora {

// 'abcd' as the 32-bit code the audio properties are named by.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// The object that stands for the whole audio system (device and stream lists, the default).
inline constexpr std::uint32_t audioSystemObject = 1;

namespace audioSelector {
inline constexpr std::uint32_t devices = fourCharCode("dev#");         // system: source nodes
inline constexpr std::uint32_t defaultInput = fourCharCode("dIn ");    // system: default source
inline constexpr std::uint32_t defaultOutput = fourCharCode("sOut");   // system: default sink
inline constexpr std::uint32_t serviceRestarted = fourCharCode("srst");  // system: daemon back
inline constexpr std::uint32_t processes = fourCharCode("prs#");       // system: stream nodes
inline constexpr std::uint32_t sampleRate = fourCharCode("nsrt");      // node: its rate
inline constexpr std::uint32_t alive = fourCharCode("livn");           // node: removed
inline constexpr std::uint32_t runningSomewhere = fourCharCode("gone");  // node: RUNNING or not
inline constexpr std::uint32_t runningInput = fourCharCode("piri");    // stream: its state
inline constexpr std::uint32_t processDevices = fourCharCode("pdv#");  // stream: linked nodes
inline constexpr std::uint32_t subDevices = fourCharCode("grup");      // node: filter's sources
inline constexpr std::uint32_t uid = fourCharCode("uid ");             // node: node.name
inline constexpr std::uint32_t name = fourCharCode("lnam");            // node: its name
}  // namespace audioSelector

namespace transportType {
inline constexpr std::uint32_t builtIn = fourCharCode("bltn");
inline constexpr std::uint32_t usb = fourCharCode("usb ");
inline constexpr std::uint32_t bluetooth = fourCharCode("blue");
inline constexpr std::uint32_t virtualDevice = fourCharCode("virt");
}  // namespace transportType

struct AudioInputDevice {
    std::uint32_t id = 0;
    // PipeWire's node.name, stable across restarts.
    std::string uid{};
    std::string name{};
    // Hz; 0 when unreadable.
    double sampleRate = 0;
    int channels = 0;
    // One of transportType, 0 when unknown.
    std::uint32_t transportType = 0;

    bool operator==(const AudioInputDevice&) const = default;
};

// What a capture of the device receives (PipeWire's adapter converts to it).
struct AudioStreamFormat {
    double sampleRate = 0;
    std::uint32_t formatID = fourCharCode("lpcm");
    // formatFlagIsFloat and formatFlagIsPacked for 32-bit float.
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 1;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
};
inline constexpr std::uint32_t formatFlagIsFloat = 1u << 0;
inline constexpr std::uint32_t formatFlagIsPacked = 1u << 3;

// A source node ("Audio/Source", "Audio/Source/Virtual", "Audio/Duplex"): what 'dev#' lists.
bool isAudioSourceNode(const platform::GraphNode& node);
// A stream node ("Stream/Input/Audio", "Stream/Output/Audio"): what 'prs#' lists.
bool isAudioStreamNode(const platform::GraphNode& node);

// Source nodes in ascending global id,
// leaving out the one whose uid is `ausgenommen`, hidden ones and those without channels.
std::vector<AudioInputDevice> audioInputDevices(const platform::PipeWireGraph& graph,
                                                const std::string& ausgenommen);
// The node default.audio.source names; none when the key is missing, unparsable or names none.
std::optional<std::uint32_t> defaultInputDeviceID(const platform::PipeWireGraph& graph);
// The uid default.configured.audio.source names (the choice a program made, which the session
// manager follows whenever that node exists); none when missing or unparsable.
std::optional<std::string> configuredInputUID(const platform::PipeWireGraph& graph);
// The node name default.audio.sink holds (the output the session manager plays to); none when
// missing or unparsable.
std::optional<std::string> defaultOutputUID(const platform::PipeWireGraph& graph);
std::optional<std::uint32_t> audioDeviceID(const platform::PipeWireGraph& graph,
                                           const std::string& uid);
// 'uid ' or 'lnam' of a node; none when the node is gone or the selector unknown.
std::optional<std::string> audioStringProperty(const platform::PipeWireGraph& graph,
                                               std::uint32_t object, std::uint32_t selector);
// A source node's channels (audio.channels, else its output ports); 0 for a node that is gone,
// is no source or has none.
int inputChannelCount(const platform::PipeWireGraph& graph, std::uint32_t device);
std::optional<AudioStreamFormat> inputStreamFormat(const platform::PipeWireGraph& graph,
                                                   std::uint32_t device);
// Clamps to the daemon's quantum limits (32…2048 when unreadable) and answers the size a
// capture then asks for as node.latency; none when the node is gone.
std::optional<std::uint32_t> setInputBufferFrameSize(const platform::PipeWireGraph& graph,
                                                     std::uint32_t device, std::uint32_t frames);
// 'dev#' and 'prs#' of the system, 'pdv#' of a stream; empty when unreadable.
std::vector<std::uint32_t> audioObjectIDList(const platform::PipeWireGraph& graph,
                                             std::uint32_t object, std::uint32_t selector);
// 'grup' of a node: for a filter (a node with node.link-group), the node.names of the nodes
// linked into the other members of its group, one hop; none for a node that is no filter.
std::optional<std::vector<std::string>> audioStringListProperty(
    const platform::PipeWireGraph& graph, std::uint32_t object, std::uint32_t selector);

}  // namespace tessora
