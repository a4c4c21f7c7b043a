// check-recording.py, which the session tests trust to tell a clean recording from a broken
// one: recordings made with sox from the reference, clean ones that start late, end early and
// differ in level as a whole, and ones with the faults a broken capture path makes (a gap, a
// repeated block, a dip in level, a click), each with the exit status it must give. Needs no
// session, only sox and the system's Python with numpy.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/Process.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exitCode = -1;
    std::string out;
};

Outcome runTool(const std::vector<std::string>& argv) {
    const auto result = tessora::base::run(tessora::base::SpawnOptions{
        .executable = argv.at(0),
        .arguments = {argv.begin() + 1, argv.end()},
        .environment = tessora::base::copyEnvironment(),
    });
    if (!result) return {};
    const auto& bytes = result->standardOutput;
    return {result->status.signalled ? -1 : result->status.code,
            std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
}

class CheckRecording : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("tessora-check-recording-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        ASSERT_EQ(sox({"-n", "-r", "48000", "-c", "1", path("ton.wav"), "synth", "12", "sine", "440",
                       "gain", "-6"}),
                  0);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    int sox(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), "/usr/bin/sox");
        return runTool(arguments).exitCode;
    }
    Outcome check(const std::vector<std::string>& options, const std::string& reference,
                  const std::string& recording) const {
        std::vector<std::string> argv{"/usr/bin/python3", CHECK_RECORDING};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(reference);
        argv.push_back(recording);
        return runTool(argv);
    }

    fs::path m_dir;
};

TEST_F(CheckRecording, TellsCleanRecordingsFromBrokenOnes) {
    struct Case {
        const char* name;
        // sox effects that make the recording from ton.wav; a second list is joined after it
        std::vector<std::string> first;
        std::vector<std::string> second;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"late start, silence around, other level", {"trim", "1.3", "8", "pad", "0.4", "0.2", "gain", "3"}, {}, 0},
        {"13 ms gap", {"trim", "1", "4"}, {"trim", "5.013", "4"}, 1},
        {"10 ms repeated", {"trim", "1", "4"}, {"trim", "4.99", "4"}, 1},
        {"dip in level", {"trim", "1", "4"}, {"trim", "5", "0.02", "gain", "-6"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string recording = path("rec.wav");
        if (c.second.empty()) {
            std::vector<std::string> args{path("ton.wav"), recording};
            args.insert(args.end(), c.first.begin(), c.first.end());
            ASSERT_EQ(sox(args), 0);
        } else {
            std::vector<std::string> a{path("ton.wav"), path("a.wav")};
            a.insert(a.end(), c.first.begin(), c.first.end());
            std::vector<std::string> b{path("ton.wav"), path("b.wav")};
            b.insert(b.end(), c.second.begin(), c.second.end());
            std::vector<std::string> tail{path("ton.wav"), path("c.wav"), "trim", "9", "2"};
            ASSERT_EQ(sox(a), 0);
            ASSERT_EQ(sox(b), 0);
            ASSERT_EQ(sox(tail), 0);
            ASSERT_EQ(sox({path("a.wav"), path("b.wav"), path("c.wav"), recording}), 0);
        }
        const Outcome outcome = check({}, path("ton.wav"), recording);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.out;
        if (c.exitCode == 0) {
            EXPECT_NE(outcome.out.find("discontinuities 0\n"), std::string::npos) << outcome.out;
        } else {
            EXPECT_EQ(outcome.out.find("discontinuities 0\n"), std::string::npos) << outcome.out;
        }
    }
}

TEST_F(CheckRecording, RefusesWhatItCannotCompare) {
    ASSERT_EQ(sox({path("ton.wav"), "-r", "44100", path("other-rate.wav")}), 0);
    EXPECT_EQ(check({}, path("ton.wav"), path("other-rate.wav")).exitCode, 2);
    EXPECT_EQ(check({}, path("ton.wav"), "/etc/hostname").exitCode, 2);
    EXPECT_EQ(check({}, path("ton.wav"), path("missing.wav")).exitCode, 2);
    ASSERT_EQ(sox({"-n", "-r", "48000", "-c", "1", path("silence.wav"), "trim", "0", "3"}), 0);
    EXPECT_EQ(check({}, path("ton.wav"), path("silence.wav")).exitCode, 2);
}

TEST_F(CheckRecording, SpeechCountsOnlyWindowsAboveTheFloor) {
    // a tone with a long pause: without --speech the pause fails, with it the pause is left out
    ASSERT_EQ(sox({path("ton.wav"), path("a.wav"), "trim", "0", "3"}), 0);
    ASSERT_EQ(sox({"-n", "-r", "48000", "-c", "1", path("pause.wav"), "trim", "0", "2"}), 0);
    ASSERT_EQ(sox({path("ton.wav"), path("b.wav"), "trim", "3", "3"}), 0);
    ASSERT_EQ(sox({path("a.wav"), path("pause.wav"), path("b.wav"), path("spoken.wav")}), 0);
    ASSERT_EQ(sox({path("spoken.wav"), path("rec.wav"), "pad", "0.5", "0.5"}), 0);
    EXPECT_EQ(check({"--speech"}, path("spoken.wav"), path("rec.wav")).exitCode, 0);
    EXPECT_EQ(check({}, path("spoken.wav"), path("rec.wav")).exitCode, 1);
}

// --tone holds the recording against the source recorded at the same time: a skip of a single
// frame is a jump (the click PipeWire's rate matching made), a silent gap is no jump, and a jump
// the source has as well is not the road's.
TEST_F(CheckRecording, ToneJumpsAreCountedAgainstTheSource) {
    // pieces of ton.wav, joined; a "gap" piece is 10 ms of silence
    struct Piece {
        double from, length;
    };
    const auto joined = [&](const std::string& name, const std::vector<Piece>& pieces) {
        std::vector<std::string> parts;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const std::string part = path(name + "-" + std::to_string(i) + ".wav");
            if (pieces[i].from < 0) {
                EXPECT_EQ(sox({"-n", "-r", "48000", "-c", "1", part, "trim", "0", "0.01"}), 0);
            } else {
                EXPECT_EQ(sox({path("ton.wav"), part, "trim", std::to_string(pieces[i].from),
                               std::to_string(pieces[i].length)}),
                          0);
            }
            parts.push_back(part);
        }
        parts.push_back(path(name + ".wav"));
        EXPECT_EQ(sox(parts), 0);
        return path(name + ".wav");
    };
    const double frame = 1.0 / 48000;
    const std::string clean = joined("clean", {{1, 6}});
    const std::string skip = joined("skip", {{1, 3}, {4 + frame, 3}});
    const std::string gap = joined("gap", {{1, 3}, {-1, 0}, {4.01, 3}});
    struct Case {
        const char* name;
        std::string reference, recording;
        int exitCode;
    };
    for (const Case& c : {Case{"clean", clean, clean, 0}, Case{"a skipped frame", clean, skip, 1},
                          Case{"a silent gap", clean, gap, 0},
                          Case{"the source's own jump", skip, skip, 0}}) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = check({"--tone", "440"}, c.reference, c.recording);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.out;
    }
}

}  // namespace
