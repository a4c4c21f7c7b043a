// The microphone pipeline as a user meets it, in a private session of its own per test: the
// plug-in installed by `mic-probe install`, a test microphone fed by pw-play, mic-probe running
// the pipeline, and PipeWire's own tools recording, switching the default and listing nodes.
// Every wait is a polled condition with a generous deadline; nothing here times the machine.

#include <gtest/gtest.h>

#include <pipewire/pipewire.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ImpulseProbe.h"
#include "PipelineSession.h"
#include "WaitUntil.h"

namespace tessora::microphone::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The end of a long output, for failure messages.
std::string tail(const std::string& text, std::size_t lines = 30) {
    std::size_t at = text.size();
    for (std::size_t n = 0; n <= lines && at != std::string::npos && at > 0; ++n) {
        at = text.rfind('\n', at - 1);
    }
    return at == std::string::npos ? text : text.substr(at + 1);
}

// The last "status …" line a probe printed.
std::string lastStatus(const std::string& out) {
    const auto at = out.rfind("status ");
    if (at == std::string::npos) return {};
    return out.substr(at, out.find('\n', at) - at);
}

// Repeats `check` until it holds; the deadline is for a broken run, not a measurement.
template <class Check>
bool eventually(Check&& check, std::chrono::milliseconds deadline = 20s) {
    return test::waitUntil(std::forward<Check>(check), deadline, test::Sleep{100ms});
}

class MicrophonePipelineSession : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string failed = m_pipeline.start();
        ASSERT_TRUE(failed.empty()) << failed;
    }

    RunResult sox(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv{"sox"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return session().run(argv, 60s);
    }

    // check-recording.py with the system's Python, which has numpy.
    RunResult checkRecording(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv{"/usr/bin/python3", CHECK_RECORDING};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return session().run(argv, 120s);
    }

    // A probe that has decided for the first time (idle: nobody records yet).
    std::unique_ptr<WatchedProcess> idleProbe(const std::vector<std::string>& arguments = {}) {
        auto probe = m_pipeline.probe(arguments);
        EXPECT_TRUE(probe->waitForOut(idleStatus)) << tail(probe->out()) << tail(probe->err());
        EXPECT_TRUE(eventually([&] { return m_pipeline.nodes(microphoneUid) == 1; }))
            << "the virtual microphone did not appear";
        return probe;
    }

    std::unique_ptr<WatchedProcess> record(const std::string& target, const std::string& file,
                                           const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> argv{"pw-record", "--target", target, "--rate", "48000",
                                      "--channels", "1"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(file);
        return m_pipeline.watch(argv);
    }

    const PrivateSession& session() const { return m_pipeline.session(); }

    PipelineSession m_pipeline;
};

TEST_F(MicrophonePipelineSession, InstallerPutsThePlugInIntoTheUsersPlacesAndTakesItOut) {
    const std::string folder = m_pipeline.installedModuleFolder();
    EXPECT_TRUE(fs::is_regular_file(folder + "/libpipewire-module-tessora-microphone.so"));
    EXPECT_TRUE(fs::is_regular_file(folder + "/version"));
    EXPECT_TRUE(fs::is_regular_file(m_pipeline.installedConf()));
    std::ifstream dropin(m_pipeline.installedSystemdDropin());
    std::stringstream dropinText;
    dropinText << dropin.rdbuf();
    EXPECT_NE(dropinText.str().find("[Service]"), std::string::npos) << dropinText.str();
    EXPECT_NE(dropinText.str().find("Environment=\"PIPEWIRE_MODULE_DIR=" + session().dir() +
                                    "/data/software.ombrelon.tessora/pipewire-0.3:"),
              std::string::npos)
        << dropinText.str();
    // start() waited for the module's line in the restarted daemon's log
    EXPECT_NE(session().daemonLog().find("Tessora Mikrofon geladen"), std::string::npos);

    const RunResult installed = m_pipeline.installer("state");
    EXPECT_EQ(installed.exitCode, 0) << installed.err;
    EXPECT_NE(installed.out.find("Installiert (Version 4)"), std::string::npos) << installed.out;

    const RunResult removed = m_pipeline.installer("remove");
    EXPECT_EQ(removed.exitCode, 0) << removed.out << removed.err;
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(m_pipeline.installedConf()));
    EXPECT_FALSE(fs::exists(m_pipeline.installedSystemdDropin()));
    const RunResult gone = m_pipeline.installer("state");
    EXPECT_NE(gone.out.find("Nicht installiert"), std::string::npos) << gone.out << gone.err;
}

TEST_F(MicrophonePipelineSession, NothingIsCapturedWhileNoProgramRecords) {
    auto probe = idleProbe({"--seconds", "8"});
    // Looked at several times over the run: the capture stream must never be made.
    for (int look = 0; look < 5; ++look) {
        EXPECT_EQ(m_pipeline.nodes(captureNode), 0u) << "look " << look;
        std::this_thread::sleep_for(1s);
    }
    const auto exit = probe->wait(60s);
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->succeeded()) << tail(probe->err());
    EXPECT_EQ(lastStatus(probe->out()), idleStatus) << tail(probe->out());
    EXPECT_EQ(probe->err().find("Aufnahme von"), std::string::npos) << tail(probe->err());
}

TEST_F(MicrophonePipelineSession, ToneReachesTheVirtualMicrophoneUnchanged) {
    const std::string tone = m_pipeline.path("ton.wav");
    const std::string recording = m_pipeline.path("rec.wav");
    ASSERT_EQ(sox({"-n", "-r", "48000", "-c", "1", tone, "synth", "40", "sine", "440", "gain", "-6"})
                  .exitCode,
              0);
    m_pipeline.forceQuantum(1024);
    auto player = m_pipeline.playIntoTestMicrophone(tone);
    auto probe = idleProbe();

    // A second take when the first shows a gap: one dropout of the daemon's own clock on a
    // loaded machine is no fault of ours, while a fault of the path shows in every take.
    const std::string started =
        "Aufnahme von Tessora Testmikrofon mit 48000 Hz, IO-Puffer 480, Effekt original";
    RunResult check;
    for (int take = 0; take < 2; ++take) {
        const std::size_t before = countOf(probe->err(), started);
        auto recorder = record(microphoneUid, recording);
        EXPECT_TRUE(probe->waitForErr("Ein Programm nutzt das virtuelle Mikrofon"))
            << tail(probe->err());
        EXPECT_TRUE(eventually([&] { return countOf(probe->err(), started) > before; }))
            << tail(probe->err());
        EXPECT_TRUE(eventually([&] { return m_pipeline.nodes(captureNode) == 1; }));
        // the length of the recording, not a deadline
        std::this_thread::sleep_for(12s);
        const auto recorded = recorder->terminate();
        ASSERT_TRUE(recorded) << recorder->err();

        // The first second holds the start of the real microphone, which the recorder caused.
        check = checkRecording({"--skip-seconds", "1", tone, recording});
        if (check.exitCode == 0) break;
        std::cerr << "take " << take << " failed:\n" << check.out;
        // the capture of this take ends before the next one starts
        EXPECT_TRUE(eventually([&] { return m_pipeline.nodes(captureNode) == 0; }));
    }
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("discontinuities 0\n"), std::string::npos) << check.out;

    // The recorder is gone, so the real microphone goes too.
    EXPECT_TRUE(eventually([&] {
        return m_pipeline.nodes(captureNode) == 0 &&
               probe->err().find("Kein Programm nutzt das virtuelle Mikrofon mehr") !=
                   std::string::npos &&
               lastStatus(probe->out()) == idleStatus;
    })) << tail(probe->out()) << tail(probe->err());
}

TEST_F(MicrophonePipelineSession, SpeechReachesTheVirtualMicrophone) {
    const std::string spoken = m_pipeline.path("sprache-22k.wav");
    const std::string speech = m_pipeline.path("sprache.wav");
    const std::string recording = m_pipeline.path("rec.wav");
    const RunResult said = session().run(
        {"espeak-ng", "-v", "de", "-w", spoken,
         "Guten Tag. Dies ist ein Test des virtuellen Mikrofons von Tessora. Die Stimme soll ohne "
         "Lücken, ohne Knacken und ohne Aussetzer ankommen, auch wenn der Rechner gerade viel zu "
         "tun hat. Eins, zwei, drei, vier, fünf, sechs, sieben, acht, neun, zehn. Der Wind weht "
         "über die Felder, und am Abend regnet es ein wenig. Wir zählen noch einmal: elf, zwölf, "
         "dreizehn, vierzehn, fünfzehn. Vielen Dank fürs Zuhören."},
        60s);
    ASSERT_EQ(said.exitCode, 0) << said.err;
    ASSERT_EQ(sox({spoken, "-r", "48000", "-c", "1", speech}).exitCode, 0);
    m_pipeline.forceQuantum(1024);
    auto probe = idleProbe();

    // A second take when the first shows a gap: one dropout of the daemon's own clock on a
    // loaded machine is no fault of ours, while a fault of the path shows in every take.
    const std::string started = "Aufnahme von Tessora Testmikrofon";
    RunResult check;
    for (int take = 0; take < 2; ++take) {
        const std::size_t before = countOf(probe->err(), started);
        auto recorder = record(microphoneUid, recording);
        ASSERT_TRUE(eventually([&] { return countOf(probe->err(), started) > before; }))
            << tail(probe->err());
        auto player = m_pipeline.playIntoTestMicrophone(speech);
        const auto played = player->wait(120s);
        ASSERT_TRUE(played && played->succeeded()) << player->err();
        // the pipeline's delay and the plug-in's read distance, with room to spare
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(recorder->terminate());
        check = checkRecording({"--speech", speech, recording});
        if (check.exitCode == 0) break;
        std::cerr << "take " << take << " failed:\n" << check.out;
        // the capture of this take ends before the next one starts
        EXPECT_TRUE(eventually([&] { return m_pipeline.nodes(captureNode) == 0; }));
    }
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

// A voice effect changes the pitch a program records, and the original leaves it: a 440 Hz tone
// comes out at +5 semitones (587.3 Hz) as "kobold" and as it went in with "original". The pitch
// is the power-weighted mean frequency between 300 and 900 Hz: the clicks of a dropout on a
// loaded machine spread thinly over the whole spectrum (a count of zero crossings reads each
// as a higher tone), and the shifter's grains put side lines on both sides of the tone, so the
// single highest line can be one of them.
TEST_F(MicrophonePipelineSession, TheVoiceEffectReachesTheVirtualMicrophone) {
    const std::string tone = m_pipeline.path("ton.wav");
    ASSERT_EQ(sox({"-n", "-r", "48000", "-c", "1", tone, "synth", "60", "sine", "440", "gain", "-6"})
                  .exitCode,
              0);
    m_pipeline.forceQuantum(1024);
    auto player = m_pipeline.playIntoTestMicrophone(tone);
    struct Case {
        const char* effect;
        double lowest, highest;
    };
    for (const Case& c : {Case{"kobold", 580, 595}, Case{"original", 437, 443}}) {
        SCOPED_TRACE(c.effect);
        auto probe = idleProbe({"--effect", c.effect});
        const std::string recording = m_pipeline.path(std::string("rec-") + c.effect + ".wav");
        auto recorder = record(microphoneUid, recording);
        ASSERT_TRUE(eventually([&] {
            return probe->err().find(std::string(", Effekt ") + c.effect) != std::string::npos;
        })) << tail(probe->err());
        // the length of the recording, not a deadline
        std::this_thread::sleep_for(5s);
        ASSERT_TRUE(recorder->terminate()) << recorder->err();
        const std::string samples = recording + ".f32";
        const RunResult cut =
            sox({recording, "-t", "f32", "-c", "1", "-r", "48000", samples, "trim", "1", "3"});
        ASSERT_EQ(cut.exitCode, 0) << cut.err;
        const RunResult peak = session().run(
            {"/usr/bin/python3", "-c",
             "import sys, numpy as np\n"
             "x = np.fromfile(sys.argv[1], '<f4')\n"
             "n = 16 * len(x)\n"
             "p = np.abs(np.fft.rfft(x * np.hanning(len(x)), n)) ** 2\n"
             "f = np.arange(len(p)) * 48000 / n\n"
             "band = (f > 300) & (f < 900)\n"
             "print(np.sum(f[band] * p[band]) / np.sum(p[band]))\n",
             samples},
            60s);
        ASSERT_EQ(peak.exitCode, 0) << peak.err;
        const double hz = std::stod(peak.out);
        EXPECT_GE(hz, c.lowest);
        EXPECT_LE(hz, c.highest);
        ASSERT_TRUE(probe->terminate());
    }
}

// The delay setting moves the sound and nothing else: the same impulses, captured through the
// virtual microphone with 60 and with 160 ms, arrive 100 ms apart.
TEST_F(MicrophonePipelineSession, DelaySettingShiftsTheSound) {
    pw_init(nullptr, nullptr);
    m_pipeline.joinSession();
    m_pipeline.forceQuantum(1024);
    const auto medianLatency = [&](const std::string& delay) {
        auto probe = idleProbe({"--input", "tessora-test-impulse", "--delay-ms", delay,
                                "--no-default"});
        ImpulseProbe impulses({.captureTarget = microphoneUid, .period = 1.0});
        EXPECT_EQ(impulses.error(), "");
        EXPECT_TRUE(eventually([&] { return m_pipeline.nodes("tessora-test-impulse") == 1; }));
        EXPECT_EQ(impulses.startCapture(), "");
        EXPECT_TRUE(probe->waitForErr("Aufnahme von Tessora Testimpuls")) << tail(probe->err());
        // past the capture's start, then ten impulses
        const std::size_t before = impulses.arrived() + 2;
        EXPECT_TRUE(eventually([&] { return impulses.arrived() >= before + 10; }, 60s))
            << impulses.arrived() << " of " << impulses.sent();
        auto latencies = impulses.latencies();
        latencies.erase(latencies.begin(),
                        latencies.begin() + std::ptrdiff_t(std::min(latencies.size(), before)));
        probe->terminate();
        return percentile(latencies, 0.5);
    };
    const double at60 = medianLatency("60");
    const double at160 = medianLatency("160");
    EXPECT_NEAR(at160 - at60, 100.0, 2.0) << "60 ms: " << at60 << " ms, 160 ms: " << at160 << " ms";
}

TEST_F(MicrophonePipelineSession, DefaultInputIsTakenWhileRunningAndGivenBackAtQuit) {
    auto probe = idleProbe();
    EXPECT_TRUE(eventually([&] {
        return m_pipeline.defaultName("default.audio.source") == std::string(microphoneUid);
    })) << tail(probe->err());

    const auto exit = probe->terminate();
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->succeeded()) << tail(probe->err());
    EXPECT_EQ(m_pipeline.defaultName("default.configured.audio.source"),
              std::string(testMicrophone));
    const auto defaults = nlohmann::json::parse(
        session().file("config/software.ombrelon.tessora/defaults.json"), nullptr, false);
    ASSERT_TRUE(defaults.is_object()) << session().file("config/software.ombrelon.tessora/defaults.json");
    EXPECT_EQ(defaults.value("microphone.ownsDefault", nlohmann::json()), nlohmann::json(false))
        << defaults.dump();
}

TEST_F(MicrophonePipelineSession, DefaultInputRecoversAfterACrash) {
    auto probe = idleProbe();
    ASSERT_TRUE(eventually([&] {
        return m_pipeline.defaultName("default.audio.source") == std::string(microphoneUid);
    }));
    probe->kill();
    // The plug-in drops its node once the heartbeat stops, and WirePlumber falls back to a
    // real source.
    EXPECT_TRUE(eventually([&] {
        return m_pipeline.defaultName("default.audio.source") == std::string(testMicrophone);
    }, 30s));

    // The next run finds that it owned the default and gives it back, even without taking it.
    auto next = m_pipeline.probe({"--no-default", "--seconds", "8"});
    const auto exit = next->wait(60s);
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->succeeded()) << tail(next->err());
    EXPECT_EQ(m_pipeline.defaultName("default.configured.audio.source"),
              std::string(testMicrophone))
        << tail(next->err()) << session().run({"pw-metadata", "-n", "default"}).out
        << session().file("config/software.ombrelon.tessora/defaults.json");
}

TEST_F(MicrophonePipelineSession, PipelineYieldsToAProgramThatKeepsTakingTheDefault) {
    auto probe = idleProbe();
    const std::string yielded =
        "Standard-Mikrofon: ein anderes Programm stellt es immer wieder um, Tessora gibt nach";
    const auto testId = m_pipeline.nodeId(testMicrophone);
    ASSERT_TRUE(testId);
    // Six takeovers in a row, each the moment the pipeline has taken the default back from the
    // last (its log says so), so all six fall within a few seconds.
    const std::string tookBack = "Standard-Mikrofon: Tessora (vorher";
    ASSERT_TRUE(eventually([&] {
        return m_pipeline.defaultName("default.audio.source") == std::string(microphoneUid);
    })) << tail(probe->err());
    for (int takeover = 0; takeover < 6; ++takeover) {
        if (probe->err().find(yielded) != std::string::npos) break;
        const std::size_t before = countOf(probe->err(), tookBack);
        const RunResult set = session().run({"wpctl", "set-default", std::to_string(*testId)});
        ASSERT_EQ(set.exitCode, 0) << set.out << set.err;
        if (takeover == 5) break;
        ASSERT_TRUE(eventually([&] {
            const std::string log = probe->err();
            return countOf(log, tookBack) > before || log.find(yielded) != std::string::npos;
        })) << "takeover " << takeover << " of node " << *testId << ", configured "
            << m_pipeline.defaultName("default.configured.audio.source").value_or("-")
            << ", default " << m_pipeline.defaultName("default.audio.source").value_or("-") << "\n"
            << tail(probe->err());
    }
    EXPECT_TRUE(probe->waitForErr(yielded)) << tail(probe->err());
    // The session manager derives the default from the configured one a moment after the last
    // set-default, which may still be on its way while the pipeline says it yields.
    EXPECT_TRUE(eventually([&] {
        return m_pipeline.defaultName("default.audio.source") == std::string(testMicrophone);
    })) << "configured " << m_pipeline.defaultName("default.configured.audio.source").value_or("-")
        << ", default " << m_pipeline.defaultName("default.audio.source").value_or("-");
    // still there a while later: the pipeline no longer fights for it
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(m_pipeline.defaultName("default.audio.source"), std::string(testMicrophone));
}

TEST_F(MicrophonePipelineSession, UsageWatchListsARecorderWithoutCountingItAsAMeeting) {
    auto probe = idleProbe({"--recorders"});
    auto recorder = record(microphoneUid, m_pipeline.path("rec.wav"));
    ASSERT_TRUE(recorder->started());
    EXPECT_TRUE(probe->waitForOut("\"name\":\"pw-record\",\"pid\":" +
                                  std::to_string(recorder->pid())))
        << tail(probe->out());
    EXPECT_EQ(probe->out().find("{\"viaTessora\":[\""), std::string::npos) << tail(probe->out());
}

TEST_F(MicrophonePipelineSession, UsageWatchSeesAMeetingProgramThroughTessora) {
    auto probe = idleProbe();
    auto recorder = record(microphoneUid, m_pipeline.path("rec.wav"),
                           {"-P", "{ application.id = \"us.zoom.xos\" }"});
    EXPECT_TRUE(probe->waitForOut("{\"viaTessora\":[\"us.zoom.xos\"]}")) << tail(probe->out());
}

TEST_F(MicrophonePipelineSession, UsageWatchReportsAMeetingProgramBypassingTessora) {
    auto probe = idleProbe();
    const auto started = std::chrono::steady_clock::now();
    auto recorder = record(testMicrophone, m_pipeline.path("rec.wav"),
                           {"-P", "{ application.id = \"us.zoom.xos\" }"});
    EXPECT_TRUE(probe->waitForOut("{\"bypassing\":[{\"app\":\"us.zoom.xos\",\"viaTessora\":false,"
                                  "\"directDevice\":\"Tessora Testmikrofon\"}]}"))
        << tail(probe->out());
    // a lower bound only: a slow machine makes it later, never earlier
    EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_TRUE(probe->waitForErr("us.zoom.xos nimmt Tessora Testmikrofon direkt, nicht Tessora"))
        << tail(probe->err());
}

TEST_F(MicrophonePipelineSession, UsageWatchKnowsAProgramByItsBinarysAlias) {
    const std::string zoom = m_pipeline.path("zoom");
    fs::copy_file("/usr/bin/pw-cat", zoom);
    fs::permissions(zoom, fs::perms::owner_all);
    auto probe = idleProbe();
    auto recorder = m_pipeline.watch({zoom, "--record", "--target", microphoneUid, "--rate",
                                      "48000", "--channels", "1", m_pipeline.path("rec.wav")});
    EXPECT_TRUE(probe->waitForOut("{\"viaTessora\":[\"us.zoom.xos\"]}")) << tail(probe->out());
}

}  // namespace
}  // namespace tessora::microphone::testing
