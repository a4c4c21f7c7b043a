// The microphone module in a real PipeWire daemon, as a meeting program and the application see
// it: the node and its properties, the tone recorded through PipeWire and through its pulse
// server, presence following the writer's heartbeat, a re-created and a wrongly permitted ring,
// and a fast writer's fill held inside the plug-in's bounds. The daemon runs beside whatever
// else loads the machine, so the tests assert order, counts and eventual arrival; the figures
// of the timing (5 s of heartbeat, the trim's settling) are the unit tests', on manual clocks.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PrivateSession.h"
#include "WaitUntil.h"
#include "microphone-plugin/DeviceConstants.h"
#include "microphone-ring/MicrophoneRing.h"

namespace tessora::microphone::testing {
namespace {

using namespace std::chrono_literals;

// Generous for a loaded two-core machine; the node appears at the first watch run that sees a
// fresh heartbeat, within about a second.
constexpr auto nodeDeadline = 20s;
// Each check runs a client of the daemon (pw-cli, pw-dump), so they are spaced out.
constexpr test::Sleep poll{100ms};

class MicrophoneSessionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(session.start(), ""); }
    void TearDown() override {
        for (const auto& path : files) ::unlink(path.c_str());
    }

    // A recording's path, removed after the test.
    std::string file(const std::string& name) {
        files.push_back(::testing::TempDir() + "/" + std::to_string(::getpid()) + "-" + name);
        return files.back();
    }

    void waitForNode() {
        ASSERT_TRUE(test::waitUntil([&] { return session.nodeListed(); }, nodeDeadline, poll))
            << session.daemonLog();
    }

    // The ring's header as the writers left it: the frames written so far and the last
    // heartbeat, on the clock the watch reads.
    struct RingState {
        std::uint64_t writeCount = 0;
        std::uint64_t heartbeatNs = 0;
    };
    RingState ring() {
        KameraMicReader reader{};
        if (KameraMicReaderOpen(&reader, session.ringName().c_str()) != 0) {
            ADD_FAILURE() << "cannot open the ring";
            return {};
        }
        const RingState state{KameraMicReaderWriteCount(&reader),
                              KameraMicReaderHeartbeat(&reader)};
        KameraMicReaderClose(&reader);
        return state;
    }

    // Each status of the node until `enough` holds for those so far, read about once a second.
    std::vector<nlohmann::ordered_json> readStatus(
        const std::function<bool(const std::vector<nlohmann::ordered_json>&)>& enough,
        std::chrono::seconds deadline) {
        std::vector<nlohmann::ordered_json> readings;
        test::waitUntil([&] { return enough(readings); }, deadline, [&] {
            std::this_thread::sleep_for(1s);
            if (auto status = session.status()) readings.push_back(*status);
        });
        return readings;
    }

    // Until the node streams to a consumer.
    void waitForLink() {
        ASSERT_TRUE(test::waitUntil(
            [&] {
                const auto status = session.status();
                return status && (*status)["ioRunning"] == 1;
            },
            nodeDeadline, poll))
            << "no consumer was ever linked";
    }

    // Records `duration` from the link on with a client that stops at SIGTERM and finishes its
    // file then.
    void record(const std::vector<std::string>& argv, std::chrono::milliseconds duration) {
        auto recorder = session.spawn(argv);
        ASSERT_GT(recorder.pid(), 0) << "cannot start " << argv[0];
        waitForLink();
        std::this_thread::sleep_for(duration);
        recorder.terminate();
        const auto exit = recorder.waitFor(10s);
        ASSERT_TRUE(exit) << argv[0] << " did not stop";
    }

    // The mono samples at 48 kHz, as sox converts them.
    std::vector<float> samples(const std::string& path) {
        const RunResult raw =
            session.run({"sox", path, "-t", "f32", "-r", "48000", "-c", "1", "-"});
        std::vector<float> samples(raw.out.size() / sizeof(float));
        std::memcpy(samples.data(), raw.out.data(), samples.size() * sizeof(float));
        return samples;
    }

    // The tone through the node, without the first 0.2 s: reading locks 1440 frames plus one
    // cycle behind a writer that has moved on since the recording began, so the first tens of
    // milliseconds are silent by design. Every 10 ms window after that carries the tone's level,
    // except for a gap where the plug-in counted an underrun or a resync: the writer is an
    // ordinary process, late now and then on a loaded machine (what the plug-in does then is
    // InputTest's). An idle machine gives neither, so no gap at all. Pitch and level are
    // measured where the tone sounds; the pitch as the median period between upward zero
    // crossings, so that a resync's jump, which bends one period without a gap, changes nothing.
    void expectTone(const std::string& path) {
        const auto tone = samples(path);
        EXPECT_GE(tone.size(), 48000u * 5 / 2);
        const auto status = session.status();
        ASSERT_TRUE(status);
        const auto counted =
            (*status)["underruns"].get<std::size_t>() + (*status)["resyncs"].get<std::size_t>();
        constexpr std::size_t window = 480;
        std::size_t gaps = 0;
        std::string firstGap;
        bool inGap = false;
        double energy = 0;
        std::size_t sounding = 0;
        std::vector<double> periods;  // between upward zero crossings inside a sounding stretch
        double lastRise = -1;          // where the stretch's latest crossing was, if any
        for (std::size_t start = 9600; start + window <= tone.size(); start += window) {
            double sum = 0;
            for (std::size_t i = start; i < start + window; ++i) sum += double(tone[i]) * tone[i];
            const double rms = std::sqrt(sum / window);
            if (rms < 0.34 || rms > 0.37) {
                if (!inGap && gaps++ == 0) {
                    firstGap = std::to_string(start / 48.0) + " ms: " + std::to_string(rms);
                }
                inGap = true;
                continue;
            }
            if (inGap || start == 9600) lastRise = -1;
            for (std::size_t i = (inGap || start == 9600) ? start + 1 : start; i < start + window;
                 ++i) {
                if (tone[i - 1] >= 0 || tone[i] < 0) continue;
                const double rise = double(i - 1) + tone[i - 1] / (tone[i - 1] - tone[i]);
                if (lastRise >= 0) periods.push_back(rise - lastRise);
                lastRise = rise;
            }
            inGap = false;
            energy += sum;
            sounding += window;
        }
        EXPECT_LE(gaps, counted) << "first gap at " << firstGap << "\n" << status->dump();
        ASSERT_GE(sounding, 48000u) << "first gap at " << firstGap;
        ASSERT_FALSE(periods.empty());
        std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
        const double pitch = 48000 / periods[periods.size() / 2];
        EXPECT_GE(pitch, 437);
        EXPECT_LE(pitch, 443);
        EXPECT_GE(std::sqrt(energy / double(sounding)), 0.350);
        EXPECT_LE(std::sqrt(energy / double(sounding)), 0.357);
    }

    PrivateSession session;
    std::vector<std::string> files;
};

TEST_F(MicrophoneSessionTest, WriterBringsTheNodeWithItsNamesAndStatus) {
    EXPECT_NE(session.daemonLog().find("Tessora Mikrofon geladen (software.ombrelon.tessora."
                                       "microphone, 48000 Hz, 1 Kanal, unsichtbar, bis die App "
                                       "sich meldet)"),
              std::string::npos)
        << session.daemonLog();
    EXPECT_FALSE(session.nodeListed());
    auto writer = session.startWriter({"--tone", "440", "--seconds", "30"});
    waitForNode();

    const RunResult nodes = session.run({"pw-cli", "ls", "Node"});
    for (const std::string property :
         {"node.name = \"3FE82EB7-ABF5-498D-A08F-932A025039DE\"",
          "node.description = \"Tessora Mikrofon\"", "media.class = \"Audio/Source\""}) {
        EXPECT_NE(nodes.out.find(property), std::string::npos) << property << "\n" << nodes.out;
    }
    const auto status = session.status();
    ASSERT_TRUE(status);
    std::vector<std::string> keys;
    for (const auto& item : status->items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"published", "ringAttached", "writerAlive",
                                              "ioRunning", "fillFrames", "targetFillFrames",
                                              "underruns", "resyncs", "framesRead",
                                              "rateDeviationPpm"}));
    EXPECT_EQ((*status)["published"], true);
    EXPECT_EQ((*status)["targetFillFrames"], 1440);
    EXPECT_NE(session.daemonLog().find("Gerät sichtbar (App meldet sich)"), std::string::npos);
}

TEST_F(MicrophoneSessionTest, ToneRecordedThroughPipeWire) {
    auto writer = session.startWriter({"--tone", "440", "--amplitude", "0.5", "--seconds", "30"});
    waitForNode();
    const std::string path = file("rec.wav");
    record({"pw-record", "--target", microphoneUid, "--rate", "48000", "--channels", "1",
            "--format", "f32", path},
           3s);
    expectTone(path);
}

TEST_F(MicrophoneSessionTest, ToneRecordedThroughThePulseServer) {
    auto writer = session.startWriter({"--tone", "440", "--amplitude", "0.5", "--seconds", "30"});
    waitForNode();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return session.run({"pactl", "list", "short", "sources"}).out.find(microphoneUid) !=
                   std::string::npos;
        },
        nodeDeadline, poll));
    EXPECT_NE(session.run({"pactl", "list", "sources"}).out.find("Description: Tessora Mikrofon"),
              std::string::npos);
    const std::string path = file("rec2.wav");
    // Mono, as the device offers it (sox's rough frequency is meant for one channel), and a
    // short fragment: with the pulse server's default of seconds a 3 s recording keeps only
    // its first second.
    record({"parecord", "-d", microphoneUid, "--channels=1", "--latency-msec=20",
            "--file-format=wav", path},
           3s);
    expectTone(path);
}

TEST_F(MicrophoneSessionTest, NodeFollowsTheHeartbeat) {
    {
        auto writer = session.startWriter({"--tone", "440", "--seconds", "3"});
        waitForNode();
        ASSERT_TRUE(writer.waitFor(10s));
    }
    // The writer and its heartbeat have stopped: the watch hides the device once the last
    // beat is 5 s old, never before, however late this test looks.
    const std::uint64_t lastBeat = ring().heartbeatNs;
    ASSERT_TRUE(test::waitUntil([&] { return !session.nodeListed(); }, 30s, poll));
    EXPECT_GE(KameraMicNowNs() - lastBeat, 5'000'000'000ull);
    std::string log = session.daemonLog();
    EXPECT_EQ(countOf(log, "Schreiber schweigt"), 1u) << log;
    EXPECT_EQ(countOf(log, "Gerät versteckt (App meldet sich nicht mehr)"), 1u) << log;

    // The application starts again.
    auto writer = session.startWriter({"--tone", "440", "--seconds", "30"});
    waitForNode();
    log = session.daemonLog();
    EXPECT_EQ(countOf(log, "Schreiber meldet sich"), 2u) << log;
    EXPECT_EQ(countOf(log, "Gerät sichtbar (App meldet sich)"), 2u) << log;
}

TEST_F(MicrophoneSessionTest, WriterThatOnlyBeatsKeepsTheNodeAndGoesSilent) {
    // The recorder is linked before the first frame is written, so it cannot miss the tone:
    // a writer that only beats brings the node, then hands the ring to one that writes 2 s.
    auto beacon = session.startWriter({"--write-seconds", "0"});
    waitForNode();
    auto recorder = session.spawn({"pw-record", "--target", microphoneUid, "--rate", "48000",
                                   "--channels", "1", "--format", "f32",
                                   file("rec-silent.wav")});
    ASSERT_GT(recorder.pid(), 0);
    waitForLink();
    beacon.terminate();
    ASSERT_TRUE(beacon.waitFor(10s));
    constexpr std::uint64_t written = 2 * 48000;
    auto writer = session.startWriter(
        {"--tone", "440", "--amplitude", "0.5", "--write-seconds", "2", "--seconds", "60"});
    // The writing is over and reading ran dry: after 0.5 s of an unchanged count the fill is 0.
    std::optional<nlohmann::ordered_json> dry;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            if (ring().writeCount < written) return false;
            dry = session.status();
            return dry && (*dry)["framesRead"] > 0 && (*dry)["fillFrames"] == 0;
        },
        30s, poll))
        << session.status().value_or(nlohmann::ordered_json()).dump();
    // Another second of the silence that follows, then the recording ends.
    std::this_thread::sleep_for(1s);
    recorder.terminate();
    ASSERT_TRUE(recorder.waitFor(10s)) << "pw-record did not stop";
    EXPECT_TRUE(session.nodeListed());

    const auto recorded = samples(files.back());
    std::size_t sounding = 0;
    std::size_t last = 0;
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        if (recorded[i] != 0.0f) {
            ++sounding;
            last = i;
        }
    }
    // The tone played, then stopped with the writing for good: no more samples than were
    // written, silence to the end. The node's resampling for the rate trim stretches the tone
    // by at most 0.1 % and rounds its edges off; a stale re-read would repeat 1440 frames.
    EXPECT_GE(sounding, 24000u) << "no tone recorded";
    EXPECT_LE(sounding, written + 480) << "more sound than the writer wrote";
    EXPECT_GE(recorded.size() - last, 24000u) << "no silence after the writer stopped writing";
    // Running dry was an underrun; nothing jumped in the silence after it. (While it wrote, a
    // writer late on a loaded machine may have made the reader resync: that is InputTest's.)
    const auto status = session.status();
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["resyncs"], (*dry)["resyncs"]) << dry->dump() << "\n" << status->dump();
    EXPECT_EQ((*status)["fillFrames"], 0) << status->dump();
    EXPECT_TRUE(session.nodeListed());
}

TEST_F(MicrophoneSessionTest, RingCreatedAnewIsReattachedOnce) {
    {
        auto writer = session.startWriter({"--tone", "440", "--seconds", "2"});
        waitForNode();
        ASSERT_TRUE(writer.waitFor(10s));
    }
    auto writer = session.startWriter({"--tone", "440", "--seconds", "30", "--unlink-first"});
    const std::string line = "gemeinsamer Speicher neu angelegt — umgehängt";
    ASSERT_TRUE(test::waitUntil(
        [&] { return session.daemonLog().find(line) != std::string::npos; }, 30s, poll))
        << session.daemonLog();
    waitForNode();
    // A few more watch runs, which must not swap it again.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(countOf(session.daemonLog(), line), 1u) << session.daemonLog();
    EXPECT_TRUE(session.nodeListed());
}

class MicrophoneSessionWithOpenRingTest : public MicrophoneSessionTest {
protected:
    // A ring left readable for every user before the daemon starts.
    void SetUp() override {
        ASSERT_EQ(KameraMicWriterOpen(&writer, session.ringName().c_str()), 0);
        KameraMicWriterWrite(&writer, nullptr, 4800);
        ASSERT_EQ(::fchmod(writer.fd, 0644), 0);
        MicrophoneSessionTest::SetUp();
    }
    void TearDown() override { KameraMicWriterClose(&writer); }

    KameraMicWriter writer{};
};

TEST_F(MicrophoneSessionWithOpenRingTest, RingOpenToOthersIsRefusedAndLoggedOnce) {
    const std::string refused = "gemeinsamer Speicher nicht lesbar: errno 1";
    ASSERT_TRUE(test::waitUntil(
        [&] { return session.daemonLog().find(refused) != std::string::npos; }, 30s, poll))
        << session.daemonLog();
    // A few more watch runs, which must not log it again.
    std::this_thread::sleep_for(3s);
    const std::string log = session.daemonLog();
    EXPECT_EQ(countOf(log, refused), 1u) << log;
    EXPECT_FALSE(session.nodeListed());
}

// How the fill converges under a fast writer is InputTest's, on manual clocks; here the node
// streams beside whatever else runs, and the fill stays inside the plug-in's bounds.
TEST_F(MicrophoneSessionTest, FastWriterStreamsWithItsFillInsideTheBounds) {
    auto writer = session.startWriter({"--tone", "440", "--ppm", "900", "--seconds", "120"});
    waitForNode();
    auto recorder = session.spawn({"pw-record", "--target", microphoneUid, "--rate", "48000",
                                   "--channels", "1", "--format", "f32", file("rec-ppm.wav")});
    ASSERT_GT(recorder.pid(), 0);
    // An underrun or resync (a late writer on a loaded machine) re-locks at the target: the
    // readings that count are those after the last one, and there must be a few.
    const auto sinceLastJump = [](const std::vector<nlohmann::ordered_json>& readings) {
        std::size_t first = 0;
        for (std::size_t i = 1; i < readings.size(); ++i) {
            if (readings[i]["underruns"] != readings[i - 1]["underruns"] ||
                readings[i]["resyncs"] != readings[i - 1]["resyncs"]) {
                first = i + 1;
            }
        }
        return first;
    };
    const auto readings = readStatus(
        [&](const std::vector<nlohmann::ordered_json>& so) {
            return so.size() >= 10 && so.size() - sinceLastJump(so) >= 5;
        },
        90s);
    recorder.terminate();
    ASSERT_GE(readings.size(), 10u);
    const std::size_t first = sinceLastJump(readings);
    ASSERT_GE(readings.size() - first, 5u) << readings.back().dump();
    for (std::size_t i = first; i < readings.size(); ++i) {
        const auto fill = readings[i]["fillFrames"].get<std::int64_t>();
        EXPECT_GE(fill, 0) << readings[i].dump();
        EXPECT_LE(fill, timing::resyncFillFrames) << readings[i].dump();
    }
    // The node streams: what it has read grows from reading to reading.
    EXPECT_GT(readings.back()["framesRead"].get<std::uint64_t>(),
              readings[first]["framesRead"].get<std::uint64_t>())
        << readings.back().dump();
}

}  // namespace
}  // namespace tessora::microphone::testing
