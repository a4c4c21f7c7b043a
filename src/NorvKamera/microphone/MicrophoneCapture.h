#pragma once
// Records one real input device for the virtual microphone: checks what the device delivers,
// builds a MicrophoneRenderer for its rate and runs a PipeWire capture stream on the device
// whose process callback hands every buffer to the renderer. The stream stays on its device
// (node.dont-reconnect): when the device goes, the stream ends and the pipeline decides anew.
// Thread: construction, start(), stop() and the accessors on the main thread; the renderer runs
// on the stream's real-time thread of the loop "software.ombrelon.tessora.mikrofon".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "NorvKamera/microphone/MicrophoneError.h"

namespace tessora::platform {
class PipeWireGraph;
}

namespace tessora {

struct AudioStreamFormat;
class ClipAudioTap;
class MicrophoneRenderer;
class MicrophoneRingWriter;
class SprechAnschluss;

class MicrophoneCapture final {
public:
    // The capture stream's node.name; the usage watch and the tests know it by this.
    static constexpr const char* nodeName = "tessora.mikrofon.aufnahme";
    // How long start() waits for the stream to reach PAUSED or STREAMING.
    static constexpr int startTimeoutMs = 2000;

    // Reads the device's format through the graph; throws MicrophoneError when it cannot be read
    // (coreAudio(readFormat, -ENOENT)), is no 32-bit float, or has a rate below 8000 Hz. The
    // graph, the ring and the tap outlive the capture.
    MicrophoneCapture(platform::PipeWireGraph& graph, std::uint32_t device,
                      MicrophoneRingWriter& ring, ClipAudioTap* clipTap,
                      std::shared_ptr<SprechAnschluss> connection);
    // stop().
    ~MicrophoneCapture();
    MicrophoneCapture(const MicrophoneCapture&) = delete;
    MicrophoneCapture& operator=(const MicrophoneCapture&) = delete;

    // The rate a capture of this format runs at: `deviceRate` when above 0, else the format's.
    // Throws unsupportedFormat for anything but 32-bit float ("16 Bit, Flags 12") and for a
    // rate below 8000 Hz ("0.0 Hz").
    static double acceptedRate(const AudioStreamFormat& format, double deviceRate);

    // Asks for a 10 ms buffer, creates the stream and waits up to 2 s for it to run; throws
    // coreAudio(createIOProc, …) or coreAudio(start, …). Nothing happens while running.
    void start();
    // Whether the stream exists.
    bool running() const;
    // Destroys the stream on its loop, stops the loop, then lets the renderer free replaced
    // connection parts. Nothing happens when not running.
    void stop();

    std::uint32_t device() const { return m_device; }
    // The buffer size start() asked for; none before start().
    std::optional<std::uint32_t> bufferFrames() const { return m_bufferFrames; }
    // The device's channels as the stream delivers them.
    int channels() const { return m_channels; }
    MicrophoneRenderer& renderer() { return *m_renderer; }
    const MicrophoneRenderer& renderer() const { return *m_renderer; }

private:
    struct Stream;

    platform::PipeWireGraph& m_graph;
    const std::uint32_t m_device;
    int m_channels = 1;
    std::string m_targetName;
    std::optional<std::uint32_t> m_bufferFrames;
    std::unique_ptr<MicrophoneRenderer> m_renderer;
    std::unique_ptr<Stream> m_stream;
};

}  // namespace tessora
