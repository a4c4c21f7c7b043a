/*
 * Checks how a microphone capture settles its rate and channels, which formats and devices it
 * refuses, how its errors read, and what is left after a failed start. The format and error tests
 * call the code directly with built values. The capture tests put source nodes into a fake
 * PipeWire graph and hand their serial to MicrophoneCapture, whose constructor reads the node and
 * throws if it can't be used. Only start() needs a daemon, and its test points PipeWire at a
 * socket path that doesn't exist.
 */
#include "NorvKamera/microphone/MicrophoneCapture.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QString>

#include "NorvKamera/camera/ClipAudioTap.h"
#include "NorvKamera/microphone/MicrophoneError.h"
#include "NorvKamera/microphone/MicrophoneRenderer.h"
#include "NorvKamera/microphone/MicrophoneRingWriter.h"
#include "NorvKamera/speech/AudioDevices.h"
#include "base/LogDescribable.h"
#include "microphone-ring/TestRing.h"
#include "platform/FakePipeWireGraph.h"

namespace tessora {
namespace {

using platform::FakePipeWireGraph;
using platform::GraphNode;
using Step = MicrophoneError::Step;

// The accepted baseline that the format cases alter one property at a time. Samples are
// interleaved, so a frame takes 4 bytes per channel: 4 for mono, 8 for stereo.
AudioStreamFormat floatFormat(double rate, std::uint32_t channels = 1) {
    return AudioStreamFormat{.sampleRate = rate,
                             .formatFlags = formatFlagIsFloat | formatFlagIsPacked,
                             .bytesPerPacket = 4 * channels,
                             .bytesPerFrame = 4 * channels,
                             .channelsPerFrame = channels,
                             .bitsPerChannel = 32};
}

// The error a call throws, or none.
template <class Call>
std::optional<MicrophoneError> thrown(Call&& call) {
    // Only MicrophoneError is turned into a value. Another exception type passes through, and
    // gtest reports it as a failure of the running test.
    try {
        call();
    } catch (const MicrophoneError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(MicrophoneCaptureFormatTest, OnlyThirtyTwoBitFloatAtEightKilohertzOrMoreIsAccepted) {
    struct Case {
        const char* what;
        AudioStreamFormat format;
        double deviceRate;
        // Empty when the format must be refused; `text` is then the detail the error carries.
        std::optional<double> rate;
        std::string text;
    };
    AudioStreamFormat sixteenBit = floatFormat(48000);
    sixteenBit.bitsPerChannel = 16;
    // Float and packed together print as 9 and packed alone as 8, so the float bit is 1, and 12
    // doesn't contain it.
    sixteenBit.formatFlags = 12;
    AudioStreamFormat integer32 = floatFormat(48000);
    integer32.formatFlags = formatFlagIsPacked;
    AudioStreamFormat float64 = floatFormat(48000);
    float64.bitsPerChannel = 64;
    AudioStreamFormat otherCoding = floatFormat(48000);
    // Only the coding differs here, so the refusal text shows the same bits and flags as an
    // accepted format.
    otherCoding.formatID = fourCharCode("aac ");
    // Every ordered comparison with NaN is false, so a plain "below 8000" check would let it
    // through; the case pins that it is refused.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : {
             Case{"16-bit integer", sixteenBit, 48000, {}, "16 Bit, Flags 12"},
             Case{"32-bit integer", integer32, 48000, {}, "32 Bit, Flags 8"},
             Case{"64-bit float", float64, 48000, {}, "64 Bit, Flags 9"},
             Case{"not linear PCM", otherCoding, 48000, {}, "32 Bit, Flags 9"},
             Case{"device rate first", floatFormat(16000), 44100, 44100.0, ""},
             Case{"format rate without a device rate", floatFormat(44100), 0, 44100.0, ""},
             Case{"8 kHz", floatFormat(8000), 0, 8000.0, ""},
             Case{"no rate", floatFormat(0), 0, {}, "0.0 Hz"},
             Case{"below 8 kHz", floatFormat(7999.5), 0, {}, "7999.5 Hz"},
             Case{"whole rate below 8 kHz", floatFormat(4000), 0, {}, "4000.0 Hz"},
             Case{"no number", floatFormat(nan), 0, {}, "nan Hz"},
         }) {
        SCOPED_TRACE(c.what);
        double rate = 0;
        // A device rate of 44100 wins over the format's 16000, while 0 means unknown and leaves
        // the format's own rate. The result leaves through the captured variable because thrown()
        // hands back only the error.
        const auto error = thrown([&] { rate = MicrophoneCapture::acceptedRate(c.format, c.deviceRate); });
        if (c.rate) {
            EXPECT_FALSE(error);
            EXPECT_EQ(rate, *c.rate);
            continue;
        }
        // Must come before the dereference below; a failure here also ends the loop, so later
        // cases don't run.
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, MicrophoneError::unsupportedFormat(c.text));
    }
}

TEST(MicrophoneErrorTest, TextsNameTheStepAndTheStatus) {
    struct Case {
        MicrophoneError error;
        std::string text;
    };
    for (const Case& c : {
             Case{MicrophoneError::unsupportedFormat("16 Bit, Flags 12"),
                  "Mikrofon liefert ein Format, das die App nicht liest (16 Bit, Flags 12)"},
             Case{MicrophoneError::coreAudio(Step::readFormat, -ENOENT),
                  "Format lesen fehlgeschlagen (PipeWire -2)"},
             Case{MicrophoneError::coreAudio(Step::createIOProc, -22),
                  "Aufnahmestrom anlegen fehlgeschlagen (PipeWire -22)"},
             Case{MicrophoneError::coreAudio(Step::start, -1234567),
                  "Mikrofon starten fehlgeschlagen (PipeWire -1234567)"},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.logText(), c.text);
        EXPECT_EQ(base::logDescription(c.error), c.text);
        // No translation is loaded, so the user reads the German source text.
        EXPECT_EQ(c.error.errorDescription(), QString::fromStdString(c.text));
    }
}

class MicrophoneCaptureTest : public ::testing::Test {
protected:
    // Returns the node's serial, not the id addNode() gives, because MicrophoneCapture looks
    // devices up by serial.
    std::uint32_t addSource(platform::GraphProps props, int outputPorts = 1) {
        GraphNode node;
        node.props = std::move(props);
        node.outputPorts = outputPorts;
        node.state = platform::GraphNodeState::suspended;
        const std::uint32_t id = graph.addNode(node);
        return static_cast<std::uint32_t>(graph.snapshot()->node(id)->serial);
    }

    FakePipeWireGraph graph;
    testing::TestRingName name;
    // Built from `name`, so it has to stay declared after it: members are initialised in
    // declaration order and destroyed in reverse.
    MicrophoneRingWriter ring{name.str()};
    ClipAudioTap tap;
};

TEST_F(MicrophoneCaptureTest, BuildsTheRendererForTheDevicesRateAndChannels) {
    // The graph runs at 48000 and the device at 44100, so the renderer's input rate can only match
    // if it comes from the device.
    graph.setClock(48000, 32, 2048);
    const std::uint32_t device = addSource({{"media.class", "Audio/Source"},
                                            {"node.name", "usb-mikrofon"},
                                            {"audio.channels", "2"},
                                            {"audio.rate", "44100"}},
                                           2);
    MicrophoneCapture capture(graph, device, ring, &tap, nullptr);
    EXPECT_EQ(capture.device(), device);
    EXPECT_EQ(capture.channels(), 2);
    EXPECT_EQ(capture.renderer().inputRate(), 44100);
    EXPECT_FALSE(capture.running());
    EXPECT_EQ(capture.bufferFrames(), std::nullopt);
    // Stopping what never started does nothing.
    capture.stop();
    EXPECT_FALSE(capture.running());
}

TEST_F(MicrophoneCaptureTest, DeviceWithoutAFormatIsRefusedAsUnreadable) {
    // Neither an output port nor an audio.channels property gives this node a channel count.
    const std::uint32_t channelless =
        addSource({{"media.class", "Audio/Source"}, {"node.name", "leer"}}, 0);
    // The second serial belongs to no node. Both cases end in the same error, so a caller can't
    // tell a vanished device from one without channels.
    for (const std::uint32_t device : {channelless, std::uint32_t{4711}}) {
        SCOPED_TRACE(device);
        const auto error = thrown([&] { MicrophoneCapture(graph, device, ring, &tap, nullptr); });
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, MicrophoneError::coreAudio(Step::readFormat, -ENOENT));
    }
}

TEST_F(MicrophoneCaptureTest, RateBelowEightKilohertzIsRefused) {
    const std::uint32_t device = addSource(
        {{"media.class", "Audio/Source"}, {"node.name", "telefon"}, {"audio.rate", "4000"}});
    // The constructor itself throws, so no capture object exists for a device that is too slow.
    const auto error = thrown([&] { MicrophoneCapture(graph, device, ring, &tap, nullptr); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, MicrophoneError::unsupportedFormat("4000.0 Hz"));
}

// Without a daemon to connect to, start() fails with PipeWire's status and leaves nothing half
// started: the capture is not running and a later stop() does nothing.
TEST_F(MicrophoneCaptureTest, StartWithoutADaemonFailsCleanly) {
    const std::uint32_t device = addSource({{"media.class", "Audio/Source"},
                                            {"node.name", "usb-mikrofon"},
                                            {"audio.channels", "1"},
                                            {"audio.rate", "48000"}});
    MicrophoneCapture capture(graph, device, ring, &tap, nullptr);
    const char* const remote = std::getenv("PIPEWIRE_REMOTE");
    // Copied before setenv(), which may invalidate the pointer from getenv().
    const std::optional<std::string> previous =
        remote != nullptr ? std::optional<std::string>(remote) : std::nullopt;
    ::setenv("PIPEWIRE_REMOTE", "/nonexistent/tessora-kein-pipewire-0", 1);
    // The error is caught as a value so that the environment is restored before an assertion can
    // leave the test.
    const auto error = thrown([&] { capture.start(); });
    // An unset variable has to be removed again, since an empty one is not the same as none.
    if (previous) {
        ::setenv("PIPEWIRE_REMOTE", previous->c_str(), 1);
    } else {
        ::unsetenv("PIPEWIRE_REMOTE");
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, MicrophoneError::Kind::coreAudio);
    // The constructor has already read the format, so the failure must belong to a later step;
    // which one is left open.
    EXPECT_NE(error->step, Step::readFormat);
    EXPECT_LT(error->status, 0);
    EXPECT_FALSE(capture.running());
    // The buffer size was asked for before the stream: 10 ms.
    EXPECT_EQ(capture.bufferFrames(), 480u);
    // At 48000 Hz, 10 ms are 48000 * 0.01 = 480 frames, and the failed start doesn't clear that
    // value.
    capture.stop();
    EXPECT_FALSE(capture.running());
}

}  // namespace
}  // namespace tessora
