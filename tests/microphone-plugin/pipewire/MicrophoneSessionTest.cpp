// The microphone module in a real PipeWire daemon, as a meeting program and the application see
// it: the node and its properties, the tone recorded through PipeWire and through its pulse
// server, presence following the writer's heartbeat, a re-created and a wrongly permitted ring,
// and the rate correction holding a fast writer's fill.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "PrivateSession.h"
#include "microphone-ring/MicrophoneRing.h"

namespace tessora::microphone::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous for a loaded two-core machine; the node appears at the first watch run that sees a
// fresh heartbeat, within about a second.
constexpr auto nodeDeadline = 6s;

struct SoxStat {
    double length = 0;
    double rms = 0;
    double frequency = 0;
};

double soxField(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    if (at == std::string::npos) return -1;
    return std::strtod(text.c_str() + at + label.size(), nullptr);
}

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
        ASSERT_TRUE(PrivateSession::waitFor([&] { return session.nodeListed(); }, nodeDeadline))
            << session.daemonLog();
    }

    // Records `duration` with a client that stops at SIGTERM and finishes its file then.
    void record(const std::vector<std::string>& argv, std::chrono::milliseconds duration) {
        auto recorder = session.spawn(argv);
        ASSERT_GT(recorder.pid(), 0) << "cannot start " << argv[0];
        std::this_thread::sleep_for(duration);
        recorder.terminate();
        const auto exit = recorder.waitFor(10s);
        ASSERT_TRUE(exit) << argv[0] << " did not stop";
    }

    // sox's figures, without the first 0.2 s: reading locks 1440 frames plus one cycle behind a
    // writer that has moved on since the recording began, so the first tens of milliseconds
    // are silent by design.
    SoxStat stat(const std::string& path) {
        const RunResult whole = session.run({"sox", path, "-n", "stat"});
        const RunResult trimmed = session.run({"sox", path, "-n", "trim", "0.2", "stat"});
        return SoxStat{.length = soxField(whole.err, "Length (seconds):"),
                       .rms = soxField(trimmed.err, "RMS     amplitude:"),
                       .frequency = soxField(trimmed.err, "Rough   frequency:")};
    }

    // The mono samples at 48 kHz, as sox converts them.
    std::vector<float> samples(const std::string& path) {
        const RunResult raw =
            session.run({"sox", path, "-t", "f32", "-r", "48000", "-c", "1", "-"});
        std::vector<float> samples(raw.out.size() / sizeof(float));
        std::memcpy(samples.data(), raw.out.data(), samples.size() * sizeof(float));
        return samples;
    }

    // Every 10 ms window after the first 0.2 s carries the tone's level: no gap, no glitch.
    void expectNoGaps(const std::string& path) {
        const auto tone = samples(path);
        constexpr std::size_t window = 480;
        std::size_t bad = 0;
        std::string first;
        for (std::size_t start = 9600; start + window <= tone.size(); start += window) {
            double sum = 0;
            for (std::size_t i = start; i < start + window; ++i) sum += double(tone[i]) * tone[i];
            const double rms = std::sqrt(sum / window);
            if (rms < 0.34 || rms > 0.37) {
                if (bad++ == 0) first = std::to_string(start / 48.0) + " ms: " + std::to_string(rms);
            }
        }
        EXPECT_EQ(bad, 0u) << "first bad window at " << first;
    }

    void expectTone(const std::string& path) {
        const SoxStat figures = stat(path);
        EXPECT_GE(figures.frequency, 437);
        EXPECT_LE(figures.frequency, 443);
        EXPECT_GE(figures.rms, 0.350);
        EXPECT_LE(figures.rms, 0.357);
        EXPECT_GE(figures.length, 2.5);
        expectNoGaps(path);
    }

    void expectCleanStatus() {
        const auto status = session.status();
        ASSERT_TRUE(status);
        EXPECT_EQ((*status)["underruns"], 0) << status->dump();
        EXPECT_EQ((*status)["resyncs"], 0) << status->dump();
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
    expectCleanStatus();
}

TEST_F(MicrophoneSessionTest, ToneRecordedThroughThePulseServer) {
    auto writer = session.startWriter({"--tone", "440", "--amplitude", "0.5", "--seconds", "30"});
    waitForNode();
    ASSERT_TRUE(PrivateSession::waitFor(
        [&] {
            return session.run({"pactl", "list", "short", "sources"}).out.find(microphoneUid) !=
                   std::string::npos;
        },
        nodeDeadline));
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
    expectCleanStatus();
}

TEST_F(MicrophoneSessionTest, NodeFollowsTheHeartbeat) {
    {
        auto writer = session.startWriter({"--tone", "440", "--seconds", "3"});
        waitForNode();
        ASSERT_TRUE(writer.waitFor(10s));
    }
    // The writer and its heartbeat have stopped: the watch hides the device once the last
    // beat is 5 s old.
    const auto stopped = Clock::now();
    ASSERT_TRUE(PrivateSession::waitFor([&] { return !session.nodeListed(); }, 12s));
    const auto gone = std::chrono::duration<double>(Clock::now() - stopped).count();
    EXPECT_GE(gone, 3.5);
    EXPECT_LE(gone, 9.0);
    std::string log = session.daemonLog();
    EXPECT_EQ(countOf(log, "Schreiber schweigt"), 1u) << log;
    EXPECT_EQ(countOf(log, "Gerät versteckt (App meldet sich nicht mehr)"), 1u) << log;

    // The application starts again.
    const auto restarted = Clock::now();
    auto writer = session.startWriter({"--tone", "440", "--seconds", "30"});
    ASSERT_TRUE(PrivateSession::waitFor([&] { return session.nodeListed(); }, 10s));
    EXPECT_LE(std::chrono::duration<double>(Clock::now() - restarted).count(), 2.5);
    log = session.daemonLog();
    EXPECT_EQ(countOf(log, "Schreiber meldet sich"), 2u) << log;
    EXPECT_EQ(countOf(log, "Gerät sichtbar (App meldet sich)"), 2u) << log;
}

TEST_F(MicrophoneSessionTest, WriterThatOnlyBeatsKeepsTheNodeAndGoesSilent) {
    auto writer = session.startWriter(
        {"--tone", "440", "--amplitude", "0.5", "--write-seconds", "2", "--seconds", "8"});
    waitForNode();
    const std::string path = file("rec-silent.wav");
    record({"pw-record", "--target", microphoneUid, "--rate", "48000", "--channels", "1",
            "--format", "f32", path},
           5s);
    EXPECT_TRUE(session.nodeListed());
    const auto recorded = samples(path);
    ASSERT_GT(recorded.size(), 4u * 48000);
    std::size_t last = 0;
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        if (recorded[i] != 0.0f) last = i;
    }
    // The tone played, then stopped with the writing for good: no stale or repeated samples.
    EXPECT_GE(last, 24000u) << "no tone recorded";
    EXPECT_LE(last, 2u * 48000 + 24000) << "sound long after the writer stopped writing";
    // Running dry was one underrun; nothing jumped.
    const auto status = session.status();
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["resyncs"], 0) << status->dump();
    EXPECT_EQ((*status)["fillFrames"], 0) << status->dump();
    ASSERT_TRUE(writer.waitFor(10s));
}

TEST_F(MicrophoneSessionTest, RingCreatedAnewIsReattachedOnce) {
    {
        auto writer = session.startWriter({"--tone", "440", "--seconds", "2"});
        waitForNode();
        ASSERT_TRUE(writer.waitFor(10s));
    }
    auto writer = session.startWriter({"--tone", "440", "--seconds", "30", "--unlink-first"});
    const std::string line = "gemeinsamer Speicher neu angelegt — umgehängt";
    ASSERT_TRUE(PrivateSession::waitFor(
        [&] { return session.daemonLog().find(line) != std::string::npos; }, 15s))
        << session.daemonLog();
    ASSERT_TRUE(PrivateSession::waitFor([&] { return session.nodeListed(); }, nodeDeadline));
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
    std::this_thread::sleep_for(5s);
    const std::string log = session.daemonLog();
    EXPECT_EQ(countOf(log, "gemeinsamer Speicher nicht lesbar: errno 1"), 1u) << log;
    EXPECT_FALSE(session.nodeListed());
}

TEST_F(MicrophoneSessionTest, FastWriterSettlesNearItsExpectedFill) {
    // 900 ppm fast: the proportional trim settles near 1440 + 1.44 × 900 with a time constant
    // of about 30 s; uncorrected the fill would be near 3060 after 40 s, with the wrong sign
    // near 3900.
    auto writer = session.startWriter({"--tone", "440", "--ppm", "900", "--seconds", "60"});
    waitForNode();
    auto recorder = session.spawn({"pw-record", "--target", microphoneUid, "--rate", "48000",
                                   "--channels", "1", "--format", "f32", file("rec-ppm.wav")});
    std::vector<nlohmann::ordered_json> readings;
    const auto end = Clock::now() + 40s;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(1s);
        if (auto status = session.status()) readings.push_back(*status);
    }
    recorder.terminate();
    ASSERT_GE(readings.size(), 5u);
    double sum = 0;
    for (std::size_t i = readings.size() - 5; i < readings.size(); ++i) {
        sum += readings[i]["fillFrames"].get<double>();
    }
    const double mean = sum / 5;
    EXPECT_GE(mean, 2150) << readings.back().dump();
    EXPECT_LE(mean, 2650) << readings.back().dump();
    EXPECT_EQ(readings.back()["resyncs"], 0) << readings.back().dump();
}

}  // namespace
}  // namespace tessora::microphone::testing
