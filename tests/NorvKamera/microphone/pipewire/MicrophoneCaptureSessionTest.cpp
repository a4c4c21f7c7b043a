// The capture in a real PipeWire daemon: a capture of a test microphone (a pw-loopback source
// that a tone is played into) reaches the microphone ring, its stream carries the properties the
// usage watch and WirePlumber go by, and stopping removes the stream. The daemon runs beside
// whatever else loads the machine, so the test waits for arrival and asserts no timing.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/camera/ClipAudioTap.h"
#include "NorvKamera/microphone/MicrophoneCapture.h"
#include "NorvKamera/microphone/MicrophoneRenderer.h"
#include "NorvKamera/microphone/MicrophoneRingReader.h"
#include "NorvKamera/microphone/MicrophoneRingWriter.h"
#include "NorvKamera/speech/AudioDevices.h"
#include "PrivateSession.h"
#include "WaitUntil.h"
#include "base/HostClock.h"
#include "microphone-ring/TestRing.h"
#include "platform/pipewire/LivePipeWireGraph.h"

namespace tessora::microphone::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* sourceName = "tessora-test-aufnahmequelle";
constexpr const char* sourceInput = "tessora-test-aufnahmequelle-eingang";
// Generous for a loaded two-core machine.
constexpr auto deadline = 30s;
constexpr test::Sleep poll{20ms};

// Parameter: the test microphone's channels; the capture takes the first of them.
class MicrophoneCaptureSessionTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_EQ(session.startWithoutModule(), "");
        // This process is a client of the session as well: the graph and the capture connect
        // to its daemon.
        for (const std::string& entry : session.environment()) {
            const auto equals = entry.find('=');
            if (equals == std::string::npos || entry.compare(0, equals, "PATH") == 0) continue;
            ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
        const std::string tone = session.dir() + "/ton.wav";
        const RunResult made = session.run(
            {"sox", "-n", "-r", "48000", "-c", "1", tone, "synth", "60", "sine", "440", "gain", "-6"});
        ASSERT_TRUE(made.finished && made.exitCode == 0) << made.err;
        // Real-time like a microphone's driver (client-rt.conf, as pw-play's).
        loopback = session.spawn(
            {"env", "PIPEWIRE_CONFIG_NAME=client-rt.conf", "pw-loopback", std::string("--capture-props=media.class=Audio/Sink node.name=") + sourceInput,
             "--playback-props=media.class=Audio/Source audio.channels=" +
                 std::to_string(GetParam()) + " node.name=" + sourceName});
        ASSERT_GT(loopback.pid(), 0);
        graph.emplace();
        ASSERT_TRUE(test::waitUntil([&] { return audioDeviceID(*graph, sourceName).has_value(); },
                                    deadline, poll))
            << session.daemonLog();
        player = session.spawn({"pw-play", "--target", sourceInput, tone});
        ASSERT_GT(player.pid(), 0);

        {
            const std::lock_guard lock(ring.lifecycle);
            ASSERT_EQ(ring.open(), 0);
        }
        ASSERT_EQ(reader.open(ringName.str()), 0);
    }

    void TearDown() override { graph.reset(); }

    std::uint64_t ringCount() const { return KameraMicReaderWriteCount(reader.state()); }

    PrivateSession session;
    base::ChildProcess loopback;
    base::ChildProcess player;
    std::optional<platform::LivePipeWireGraph> graph;
    tessora::testing::TestRingName ringName;
    MicrophoneRingWriter ring{ringName.str()};
    MicrophoneRingReader reader;
};

TEST_P(MicrophoneCaptureSessionTest, CaptureOfATestMicrophoneReachesTheRingUntilStopped) {
    const std::optional<std::uint32_t> device = audioDeviceID(*graph, sourceName);
    ASSERT_TRUE(device);
    ClipAudioTap tap;
    tap.arm();
    const double beforeStart = base::HostClock::monotonicSeconds();
    MicrophoneCapture capture(*graph, *device, ring, &tap, nullptr);
    EXPECT_EQ(capture.renderer().inputRate(), 48000);
    EXPECT_EQ(capture.channels(), GetParam());
    ASSERT_NO_THROW(capture.start());
    EXPECT_TRUE(capture.running());
    EXPECT_EQ(capture.bufferFrames(), 480u);

    // The stream is ours, stays on its device and asks for 10 ms.
    const platform::GraphNode* stream = nullptr;
    std::shared_ptr<const platform::GraphSnapshot> snapshot;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            snapshot = graph->snapshot();
            stream = snapshot->nodeByName(MicrophoneCapture::nodeName);
            return stream != nullptr;
        },
        deadline, poll));
    EXPECT_EQ(stream->prop("tessora.intern"), "true");
    EXPECT_EQ(stream->prop("node.dont-reconnect"), "true");
    EXPECT_EQ(stream->prop("node.latency"), "480/48000");
    EXPECT_EQ(stream->prop("media.class"), "Stream/Input/Audio");

    // Two seconds arrive in the ring, and its last half second is the tone: rising zero
    // crossings 48000 / 440 = 109.1 frames apart. The median spacing stays so even when a
    // loaded machine makes the player drop out for a moment. (The level depends on how the
    // loopback mixes the player's channels.)
    ASSERT_TRUE(test::waitUntil([&] { return ringCount() >= 96000; }, deadline, poll))
        << "frames in the ring: " << ringCount() << "\n" << session.daemonLog();
    const std::uint64_t end = ringCount();
    std::vector<float> frames(24000);
    KameraMicReaderRead(reader.state(), end - frames.size(), frames.data(),
                        static_cast<std::uint32_t>(frames.size()));
    double energy = 0;
    std::vector<std::size_t> spacings;
    std::optional<std::size_t> lastRise;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        energy += double(frames[i]) * frames[i];
        if (i > 0 && frames[i - 1] < 0 && frames[i] >= 0) {
            if (lastRise) spacings.push_back(i - *lastRise);
            lastRise = i;
        }
    }
    EXPECT_GT(std::sqrt(energy / double(frames.size())), 0.2);
    ASSERT_GT(spacings.size(), 100u);
    std::nth_element(spacings.begin(), spacings.begin() + spacings.size() / 2, spacings.end());
    EXPECT_NEAR(double(spacings[spacings.size() / 2]), 48000.0 / 440, 1.0);
    EXPECT_GT(capture.renderer().takeInputPeak(), 0.3f);

    // The clip tap's first anchor is the capture time of the first sound, on the monotonic
    // clock: after the capture was made (less the daemon's buffering), before now.
    std::vector<float> clip(9600);
    const ClipAudioTap::ReadResult first = tap.read(clip.data(), 9600);
    EXPECT_GT(first.count, 0);
    EXPECT_GT(first.time, beforeStart - 1.0);
    EXPECT_LT(first.time, base::HostClock::monotonicSeconds());

    capture.stop();
    EXPECT_FALSE(capture.running());
    EXPECT_TRUE(test::waitUntil(
        [&] { return graph->snapshot()->nodeByName(MicrophoneCapture::nodeName) == nullptr; },
        deadline, poll));
    // Nothing is written after the stop.
    const std::uint64_t stopped = ringCount();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ringCount(), stopped);
}

INSTANTIATE_TEST_SUITE_P(Channels, MicrophoneCaptureSessionTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace tessora::microphone::testing
