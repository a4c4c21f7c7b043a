// The extension against the session's real PipeWire: the service runs as our child with its
// socket in the session's runtime dir and this test program as the admitted app; pw-grab,
// gst-launch and pw-dump are the consumers and the outside view.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <csignal>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include <sys/syscall.h>
#include <unistd.h>

#include "SessionChildren.h"
#include "WaitUntil.h"

namespace tessora::camera::testing {
namespace {

const std::string extensionPath = TESSORA_BINARY_DIR "/src/camera-extension/camera-extension";
const std::string grabPath = TESSORA_BINARY_DIR "/tools/pw-grab";
const PropsMessage idle{"0", "1280x720@30", ""};

std::string ownExecutable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// The properties of the node called name in pw-dump, or none.
std::optional<nlohmann::json> nodeProps(const std::string& name) {
    base::SpawnOptions options{.executable = "pw-dump", .environment = childEnvironment()};
    const auto result = base::run(options);
    if (!result || !result->status.succeeded()) {
        return std::nullopt;
    }
    const std::string text(reinterpret_cast<const char*>(result->standardOutput.data()),
                           result->standardOutput.size());
    const auto objects = nlohmann::json::parse(text, nullptr, false);
    if (!objects.is_array()) {
        return std::nullopt;
    }
    for (const auto& object : objects) {
        const auto props = object.value("/info/props"_json_pointer, nlohmann::json::object());
        if (props.value("node.name", "") == name) {
            return props;
        }
    }
    return std::nullopt;
}

std::vector<GrabbedFrame> framesOf(const Child& child) {
    std::vector<GrabbedFrame> frames;
    for (const std::string& line : child.lines()) {
        if (auto frame = parseGrabbedFrame(line)) {
            frames.push_back(*frame);
        }
    }
    return frames;
}

bool near(const GrabbedFrame& frame, std::array<int, 4> bgra) {
    for (std::size_t c = 0; c < 4; ++c) {
        if (std::abs(frame.bgra[c] - bgra[c]) > 1) {
            return false;
        }
    }
    return true;
}

constexpr std::array<int, 4> placeholderPixel{31, 28, 28, 255};
constexpr std::array<int, 4> redPixel{0, 0, 255, 255};

class CameraExtensionSession : public ::testing::Test {
protected:
    void SetUp() override {
        socketDir = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/tessora-vcam-test";
        extension = startExtension();
        ASSERT_TRUE(extension);
        ASSERT_TRUE(extension->waitForLine("Kamera-Erweiterung bereit"));
        test::waitUntil([] { return bool(nodeProps("tessora-camera")); }, patience,
                        test::Sleep{100ms});
        ASSERT_TRUE(sink.connect(socketDir + "/camera.sock"));
    }

    std::unique_ptr<Child> startExtension() {
        return Child::spawn(extensionPath,
                            {"--socket-dir", socketDir, "--app-path", ownExecutable(),
                             "--loopback", "none"},
                            Child::Read::standardError);
    }

    std::unique_ptr<Child> grab(const std::string& size, int fps, int frames,
                                const std::string& executable = grabPath,
                                std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = {"--size", size, "--fps", std::to_string(fps),
                                              "--frames", std::to_string(frames)};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return grabWith(arguments, executable);
    }

    // pw-grab on our node with these arguments (its filter, frames, ...).
    std::unique_ptr<Child> grabWith(std::vector<std::string> arguments,
                                    const std::string& executable = grabPath) {
        arguments.insert(arguments.begin(), {"--target", "tessora-camera"});
        return Child::spawn(executable, arguments, Child::Read::standardOutput);
    }

    void TearDown() override {
        if (HasFailure() && extension) {
            for (const std::string& line : extension->lines()) {
                std::fprintf(stderr, "camera-extension: %s\n", line.c_str());
            }
        }
    }

    // Red frames at about 30 fps until `done` holds or `consumer` has exited.
    bool feedRedUntil(Child& consumer, const std::function<bool()>& done) {
        auto next = std::chrono::steady_clock::now();
        return test::waitUntil([&] { return done() || consumer.process().waitFor(0ms); },
                               patience, [&] {
                                   if (std::chrono::steady_clock::now() >= next &&
                                       sink.sendFrame(0, 0, 255)) {
                                       next += 33ms;
                                   }
                                   sink.pump(5ms);
                               });
    }

    std::string socketDir;
    std::unique_ptr<Child> extension;
    SinkClient sink;
};

TEST_F(CameraExtensionSession, TheNodeIsListedAndShowsThePlaceholderWhileTheAppSendsNothing) {
    const auto props = nodeProps("tessora-camera");
    ASSERT_TRUE(props);
    EXPECT_EQ(props->value("media.class", ""), "Video/Source");
    EXPECT_EQ(props->value("node.description", ""), "Tessora");
    EXPECT_EQ(sink.props().back(), idle);

    const std::string png = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/placeholder.png";
    auto consumer = grab("1280x720", 30, 3, grabPath, {"--png", png});
    ASSERT_TRUE(consumer);
    const auto status = consumer->waitExit();
    ASSERT_TRUE(status && status->succeeded());
    const auto frames = framesOf(*consumer);
    ASSERT_EQ(frames.size(), 3u);
    for (const GrabbedFrame& frame : frames) {
        EXPECT_TRUE(near(frame, placeholderPixel)) << frame.bgra[0] << "," << frame.bgra[1] << ","
                                                   << frame.bgra[2] << "," << frame.bgra[3];
    }
    EXPECT_EQ(pngSize(png), (std::pair{1280, 720}));
    std::filesystem::remove(png);
}

TEST_F(CameraExtensionSession, DemandFormatAndClientsFollowAConsumerThatComesAndGoes) {
    ASSERT_EQ(sink.props().back(), idle);
    auto consumer = grab("1920x1080", 60, 90);
    ASSERT_TRUE(consumer);
    EXPECT_TRUE(sink.waitForProps([](const PropsMessage& props) {
        return props == PropsMessage{"1", "1920x1080@60", "pw-grab"};
    }));
    const auto status = consumer->waitExit();
    ASSERT_TRUE(status && status->succeeded());
    // The format choice stays when nobody watches any more.
    EXPECT_TRUE(sink.waitForProps([](const PropsMessage& props) {
        return props == PropsMessage{"0", "1920x1080@60", ""};
    }));
    EXPECT_TRUE(extension->saw("Format 1920x1080@60"));
    EXPECT_TRUE(extension->saw("Client verbunden: pid "));
}

TEST_F(CameraExtensionSession, AConsumerKilledWithSigkillDropsOutWithItsLink) {
    auto consumer = grab("1280x720", 30, 1'000'000);
    ASSERT_TRUE(consumer);
    ASSERT_TRUE(sink.waitForProps([](const PropsMessage& props) { return props.demand == "1"; }));
    ASSERT_TRUE(consumer->process().kill());
    EXPECT_TRUE(sink.waitForProps([](const PropsMessage& props) {
        return props.demand == "0" && props.clients.empty();
    }));
}

TEST_F(CameraExtensionSession, AppFramesReplaceThePlaceholderAndEverySwitchIsADiscontinuity) {
    ASSERT_TRUE(sink.start(1280, 720));
    auto consumer = grab("1280x720", 30, 150);
    ASSERT_TRUE(consumer);
    ASSERT_TRUE(sink.waitForProps([](const PropsMessage& props) { return props.demand == "1"; }));
    // Red until pw-grab has had a few red frames, nothing until it sees the placeholder again,
    // red until it has its frames: each phase ends on what pw-grab received, not on the clock.
    const auto redRun = [&] {
        const auto frames = framesOf(*consumer);
        return frames.size() >= 5 && std::all_of(frames.end() - 5, frames.end(), [](const auto& f) {
                   return near(f, redPixel);
               });
    };
    ASSERT_TRUE(feedRedUntil(*consumer, redRun));
    test::waitUntil(
        [&] {
            const auto frames = framesOf(*consumer);
            return (!frames.empty() && near(frames.back(), placeholderPixel)) ||
                   consumer->process().waitFor(0ms);
        },
        patience, [&] { sink.pump(10ms); });
    ASSERT_TRUE(feedRedUntil(*consumer, [] { return false; }));
    const auto status = consumer->waitExit();
    ASSERT_TRUE(status && status->succeeded());

    const auto frames = framesOf(*consumer);
    ASSERT_EQ(frames.size(), 150u);
    // Each frame is the app's red or the placeholder; the first of every run after a switch is
    // flagged, no other frame is. A consumer that falls behind on a loaded machine misses frames
    // (their numbers jump), and the flagged one may be among them: there only the colours count.
    std::vector<bool> red;
    for (const GrabbedFrame& frame : frames) {
        ASSERT_TRUE(near(frame, redPixel) || near(frame, placeholderPixel))
            << frame.bgra[0] << "," << frame.bgra[1] << "," << frame.bgra[2];
        red.push_back(near(frame, redPixel));
    }
    int switches = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const bool switched = red[i] != red[i - 1];
        switches += switched;
        if (frames[i].seq == frames[i - 1].seq + 1) {
            EXPECT_EQ(frames[i].discontinuity, switched) << "frame " << i;
        }
        if (switched && !red[i]) {
            // The placeholder returns only after half a second without app frames.
            EXPECT_GE(frames[i].ptsNs - frames[i - 1].ptsNs, 400'000'000) << "frame " << i;
        }
    }
    // placeholder -> red -> placeholder -> red, and perhaps nothing before the first red
    EXPECT_GE(switches, 2);
    EXPECT_TRUE(red.back());
}

TEST_F(CameraExtensionSession, AppFramesOfAnotherSizeAreScaledToTheNegotiatedOne) {
    ASSERT_TRUE(sink.start(1280, 720));
    auto consumer = grab("1920x1080", 30, 45);
    ASSERT_TRUE(consumer);
    ASSERT_TRUE(sink.waitForProps([](const PropsMessage& props) {
        return props.demand == "1" && props.format == "1920x1080@30";
    }));
    ASSERT_TRUE(feedRedUntil(*consumer, [] { return false; }));
    const auto status = consumer->waitExit();
    ASSERT_TRUE(status && status->succeeded());
    const auto frames = framesOf(*consumer);
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(near(frames.back(), redPixel))
        << frames.back().bgra[0] << "," << frames.back().bgra[1] << "," << frames.back().bgra[2];
}

TEST_F(CameraExtensionSession, AConsumerWhoseNameHasACommaIsListedCleaned) {
    const std::filesystem::path folder =
        std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "comma-consumer";
    std::filesystem::create_directories(folder);
    const std::filesystem::path copy = folder / "pw,grab";
    std::filesystem::copy_file(grabPath, copy, std::filesystem::copy_options::overwrite_existing);
    auto consumer = grab("1280x720", 30, 1'000'000, copy.string());
    ASSERT_TRUE(consumer);
    EXPECT_TRUE(sink.waitForProps([](const PropsMessage& props) {
        return props.demand == "1" && props.clients == "pw_grab";
    }));
    consumer.reset();
    std::filesystem::remove_all(folder);
}

TEST_F(CameraExtensionSession, GStreamerReadsA1080pPictureAt60) {
    const std::string png = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/gst.png";
    auto consumer = Child::spawn(
        "gst-launch-1.0",
        {"-q", "pipewiresrc", "target-object=tessora-camera", "num-buffers=30", "!",
         "video/x-raw,width=1920,height=1080,framerate=60/1", "!", "videoconvert", "!", "pngenc",
         "snapshot=true", "!", "filesink", "location=" + png},
        Child::Read::standardOutput);
    ASSERT_TRUE(consumer);
    EXPECT_TRUE(sink.waitForProps([](const PropsMessage& props) {
        return props.format == "1920x1080@60" && props.clients == "gst-launch-1.0";
    }));
    const auto status = consumer->waitExit(60s);
    ASSERT_TRUE(status && status->succeeded());
    EXPECT_EQ(pngSize(png), (std::pair{1920, 1080}));
    EXPECT_TRUE(extension->saw("Quelle läuft, Bedarf 1"));
    std::filesystem::remove(png);
}

// The exact command a user tries first: no caps filter, so the consumer offers every size and
// rate, and the node's first format is what it gets.
TEST_F(CameraExtensionSession, GStreamerWithoutACapsFilterWritesAPngOfTheFirstFormat) {
    const std::string png = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/x.png";
    auto consumer = Child::spawn(
        "gst-launch-1.0",
        {"pipewiresrc", "target-object=tessora-camera", "num-buffers=60", "!", "videoconvert",
         "!", "pngenc", "snapshot=true", "!", "filesink", "location=" + png},
        Child::Read::standardOutput);
    ASSERT_TRUE(consumer);
    EXPECT_TRUE(sink.waitForProps([](const PropsMessage& props) {
        return props.format == "1280x720@30" && props.clients == "gst-launch-1.0";
    }));
    const auto status = consumer->waitExit(60s);
    ASSERT_TRUE(status && status->succeeded());
    EXPECT_EQ(pngSize(png), (std::pair{1280, 720}));
    std::filesystem::remove(png);
}

// Consumers that leave the size, the rate or the whole format open get the first of the node's
// formats that fits, whatever default they propose (pw-grab's open defaults are 320x240@15).
struct OpenConsumer {
    const char* name;
    std::vector<std::string> filter;
    const char* format;
    std::pair<int, int> size;
};

class CameraExtensionOpenConsumer : public CameraExtensionSession,
                                    public ::testing::WithParamInterface<OpenConsumer> {};

TEST_P(CameraExtensionOpenConsumer, GetsTheFirstOfferedFormatThatFits) {
    const OpenConsumer& c = GetParam();
    // Not the initial format first, so that a consumer getting 1280x720@30 shows a change.
    if (std::string(c.format) == "1280x720@30") {
        auto first = grab("1920x1080", 60, 3);
        ASSERT_TRUE(first);
        const auto status = first->waitExit();
        ASSERT_TRUE(status && status->succeeded());
        ASSERT_TRUE(sink.waitForProps(
            [](const PropsMessage& props) { return props.format == "1920x1080@60"; }));
    }
    const std::string png = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/open.png";
    std::vector<std::string> arguments = c.filter;
    arguments.insert(arguments.end(), {"--frames", "3", "--png", png});
    auto consumer = grabWith(arguments);
    ASSERT_TRUE(consumer);
    EXPECT_TRUE(sink.waitForProps([&](const PropsMessage& props) {
        return props.demand == "1" && props.format == c.format;
    }));
    const auto status = consumer->waitExit();
    ASSERT_TRUE(status && status->succeeded());
    EXPECT_EQ(framesOf(*consumer).size(), 3u);
    EXPECT_EQ(pngSize(png), c.size);
    std::filesystem::remove(png);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, CameraExtensionOpenConsumer,
    ::testing::Values(
        OpenConsumer{"NoFormatAtAll", {"--no-format"}, "1280x720@30", {1280, 720}},
        OpenConsumer{"AnySizeAnyRate", {}, "1280x720@30", {1280, 720}},
        OpenConsumer{"AnySizeAt60", {"--fps", "60"}, "1280x720@60", {1280, 720}},
        OpenConsumer{"Only1080pAnyRate", {"--size", "1920x1080"}, "1920x1080@30", {1920, 1080}}),
    [](const ::testing::TestParamInfo<OpenConsumer>& info) { return info.param.name; });

// Guards the flood of "kein Pixelpuffer frei" once per frame while a reader was slow: a reader
// that keeps every buffer makes the app's frames drop, and the drops are logged per episode,
// each closed with its count once the reader keeps up again.
TEST_F(CameraExtensionSession, AReaderThatKeepsItsBuffersGivesOneLinePerEpisodeWithTheCount) {
    ASSERT_TRUE(sink.start(1280, 720));
    auto consumer = grabWith({"--size", "1280x720", "--fps", "30", "--frames", "1000000",
                              "--hold-after", "5"});
    ASSERT_TRUE(consumer);
    const auto holding = [&] { return framesOf(*consumer).size() >= 5; };
    ASSERT_TRUE(feedRedUntil(*consumer, [&] {
        return holding() && extension->saw("kein Pixelpuffer frei: 11");
    }));
    // More frames while the reader holds on: the extension took each one before the next could
    // go (the sink sends one at a time). The first ones may still find buffers pw-grab has not
    // been handed yet (the node's pool has at most eight); the last ten find none.
    for (int sent = 0; sent < 8 + 10; ++sent) {
        ASSERT_TRUE(test::waitUntil([&] { return sink.sendFrame(0, 0, 255); }, patience,
                                    [&] { sink.pump(5ms); }));
    }
    // Through the pidfd, as the process owner signals, so that a reused pid is never hit.
    ASSERT_EQ(::syscall(SYS_pidfd_send_signal, consumer->process().pidfd(), SIGUSR1, nullptr, 0),
              0);
    // Every episode's opening line and its closing count, so far.
    const auto episodes = [&] {
        std::pair<int, std::vector<long>> found;
        for (const std::string& line : extension->lines()) {
            found.first += line.find("kein Pixelpuffer frei: 11") != std::string::npos;
            const auto at = line.find("Pixelpuffer wieder frei: ");
            if (at != std::string::npos) {
                found.second.push_back(std::stol(line.substr(at + 25)));
            }
        }
        return found;
    };
    // A loaded machine may add a short episode of its own; each one ends with its count once
    // the reader keeps up, and the held one counts at least the ten frames.
    ASSERT_TRUE(feedRedUntil(*consumer, [&] {
        const auto [starts, counts] = episodes();
        return starts > 0 && starts == static_cast<int>(counts.size());
    }));
    const std::vector<long> counts = episodes().second;
    EXPECT_GE(*std::max_element(counts.begin(), counts.end()), 10);
}

TEST_F(CameraExtensionSession, ASecondServiceSaysItRunsAlreadyAndSigtermEndsTheFirst) {
    auto second = startExtension();
    ASSERT_TRUE(second);
    const auto refused = second->waitExit();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, 1);
    EXPECT_TRUE(second->saw("läuft schon"));

    ASSERT_TRUE(extension->process().terminate());
    const auto ended = extension->waitExit();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->succeeded());
    EXPECT_TRUE(extension->saw("Kamera-Erweiterung endet"));
    EXPECT_FALSE(std::filesystem::exists(socketDir + "/camera.sock"));
}

}  // namespace
}  // namespace tessora::camera::testing
