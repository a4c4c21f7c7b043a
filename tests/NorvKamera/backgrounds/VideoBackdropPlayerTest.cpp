#include "NorvKamera/backgrounds/VideoBackdropPlayer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "NorvKamera/camera/VideoDecoder.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "base/MainQueue.h"
#include "base/QtTestApp.h"
#include "base/SerialQueue.h"

namespace tessora {
namespace {

using namespace std::chrono_literals;
using Orientation = VideoBackdropPlayer::Orientation;
namespace fs = std::filesystem;

constexpr int clipWidth = 64;
constexpr int clipHeight = 48;
constexpr int clipFrames = 30;  // one second at 30 fps
constexpr double period = 1.0 / 30;

std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 256> chunk{};
        while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) output += chunk.data();
        if (::pclose(pipe) != 0) output = "FEHLER: " + output;
    }
    return output;
}

// Clips made once for all tests: frame N of the counting clip is grey with luma 16 + 7·N, so
// its index can be read back from the middle, with a white 8 × 8 mark at the top left that shows
// which way a picture was turned.
class VideoBackdropPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = fs::temp_directory_path() / ("tessora-video-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        rotation.clear();
        const std::string counting = (folder / "zaehlen.mp4").string();
        makeError = run("ffmpeg -v error -y -f lavfi -i color=c=black:s=64x48:r=30:d=1 -vf "
                        "\"format=yuv420p,geq=lum='if(lt(X,8)*lt(Y,8),235,16+7*N)':cb=128:cr=128\" -c:v libx264 -qp 0 "
                        "-g 30 -an '" + counting + "' 2>&1");
        const std::string rotated = (folder / "gedreht.mp4").string();
        makeError += run("ffmpeg -v error -y -i '" + counting +
                         "' -c copy -metadata:s:v:0 rotate=90 '" + rotated + "' 2>&1");
        const std::string probed = run("ffprobe -v error -select_streams v:0 -show_entries side_data=rotation "
                       "-of csv=p=0 '" + rotated + "'");
        for (const char c : probed) {
            if (c != '\n' && c != ' ') rotation += c;
        }
        makeError += run("ffmpeg -v error -y -f lavfi -i color=c=gray:s=2400x1000:r=30:d=0.8 "
                         "-c:v libx264 -preset ultrafast -an '" + (folder / "gross.mp4").string() +
                         "' 2>&1");
        std::ofstream((folder / "kaputt.mp4").string()) << "Dies ist kein Video.\n";
    }
    static void TearDownTestSuite() { fs::remove_all(folder); }

    void SetUp() override {
        test::qtTestApp();
        ASSERT_EQ(makeError, "") << "ffmpeg kann die Testclips nicht machen";
    }

    static Backdrop::Video video(const std::string& path) {
        Backdrop::Video entry;
        entry.id = base::Uuid::random();
        entry.path = path;
        return entry;
    }
    static Backdrop::Video clip(const char* name) { return video((folder / name).string()); }

    std::unique_ptr<VideoBackdropPlayer> player(std::vector<Backdrop::Video> videos) {
        return std::make_unique<VideoBackdropPlayer>(
            std::move(videos), VideoBackdropPlayer::Options{.mainQueue = &main, .clock = &clock});
    }

    static int frameIndex(const VideoBackdropPlayer::Frame& frame) {
        const std::uint8_t* pixel =
            frame.buffer.data() + frame.buffer.stride() * (frame.buffer.height() / 2) +
            4 * (frame.buffer.width() / 2);
        // BGRA from limited range: grey = 7·N·255/219
        return static_cast<int>(std::lround(pixel[1] * 219.0 / 255.0 / 7.0));
    }

    // One request at each step of 1/30 s from the clock's present time; every step waits until
    // its frame is decoded (the decode thread may be slow on a loaded machine) and then asks
    // again half a step later, which must give the same frame. The main thread gets its turn at
    // every step, as it would beside a live pipeline. Returns the frame indices.
    std::vector<int> playSteps(VideoBackdropPlayer& played, int steps) {
        std::vector<int> indices;
        for (int step = 0; step < steps; ++step) {
            if (step > 0) clock.advance(period);
            base::MainQueue::drain();
            const double t = clock.monotonicSeconds();
            std::optional<VideoBackdropPlayer::Frame> frame;
            const bool arrived = test::pumpUntil(
                [&] {
                    frame = played.currentFrame(t);
                    return frame && frame->serial != lastSerial;
                },
                20s);
            if (!arrived) {
                ADD_FAILURE() << "kein neues Bild für Schritt " << step;
                return indices;
            }
            EXPECT_EQ(frame->serial, lastSerial + 1) << "ein Bild übersprungen bei Schritt " << step;
            lastSerial = frame->serial;
            lastFrame = frame;
            indices.push_back(frameIndex(*frame));
            const auto again = played.currentFrame(t + period / 2);
            EXPECT_TRUE(again && again->serial == frame->serial)
                << "vor seiner Zeit ein neues Bild bei Schritt " << step;
        }
        return indices;
    }

    static std::vector<int> counting(int loops) {
        std::vector<int> indices;
        for (int loop = 0; loop < loops; ++loop) {
            for (int index = 0; index < clipFrames; ++index) indices.push_back(index);
        }
        return indices;
    }

    static bool contains(const base::LogCapture& log, const std::string& line) {
        const auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static long count(const base::LogCapture& log, const std::string& line) {
        const auto lines = log.lines();
        return std::count(lines.begin(), lines.end(), line);
    }

    static inline fs::path folder;
    static inline std::string makeError;
    static inline std::string rotation;

    base::MainQueue main;
    base::ManualClock clock;
    std::uint64_t lastSerial = 0;
    std::optional<VideoBackdropPlayer::Frame> lastFrame;
};

TEST_F(VideoBackdropPlayerTest, OneFileLoopsWithoutRepeatingOrSkippingAFrame) {
    base::LogCapture log;
    auto played = player({clip("zaehlen.mp4")});
    played->start();
    EXPECT_EQ(played->currentFrame(clock.monotonicSeconds() - 1), std::nullopt)
        << "ein Bild vor dem ersten";
    EXPECT_EQ(playSteps(*played, 2 * clipFrames), counting(2));
    EXPECT_EQ(lastFrame->orientation, Orientation::up);
    EXPECT_EQ(lastFrame->buffer.width(), clipWidth);
    EXPECT_EQ(lastFrame->buffer.height(), clipHeight);
    // twice as many requests as frames, yet the count is the video's rate (read between two
    // frames, where the one-second window holds exactly 30 of them)
    clock.advance(period / 2);
    EXPECT_EQ(played->framesPerSecond(), 30);
    EXPECT_TRUE(contains(log, "notice pipeline Video-Hintergrund an: 1 von 1 Videos"));

    played->stop();
    EXPECT_EQ(played->currentFrame(clock.monotonicSeconds()), std::nullopt);
    played->start();
    EXPECT_EQ(played->currentFrame(clock.monotonicSeconds() + 1), std::nullopt)
        << "ein gestoppter Spieler spielt wieder";
    EXPECT_EQ(count(log, "notice pipeline Video-Hintergrund aus"), 1);
}

TEST_F(VideoBackdropPlayerTest, BrokenFileIsLoggedOnceAndSkipped) {
    base::LogCapture log;
    auto played = player({clip("zaehlen.mp4"), clip("kaputt.mp4")});
    played->start();
    // the broken file comes up at every second turn and is passed over each time
    EXPECT_EQ(playSteps(*played, 3 * clipFrames), counting(3));
    EXPECT_EQ(count(log, "error pipeline Video-Hintergrund: Video 2 spielt nicht (Invalid data "
                         "found when processing input), übersprungen"),
              1);
    EXPECT_FALSE(contains(log, "error pipeline Video-Hintergrund: keines der Videos spielt, "
                               "Standbild"))
        << ::testing::PrintToString(log.lines());
}

TEST_F(VideoBackdropPlayerTest, OnlyBrokenFilesGiveUp) {
    base::LogCapture log;
    auto played = player({clip("kaputt.mp4")});
    played->start();
    const std::string givenUp =
        "error pipeline Video-Hintergrund: keines der Videos spielt, Standbild";
    // the file is queued twice; both turns fail, the line comes for each
    EXPECT_TRUE(test::pumpUntil([&] { return count(log, givenUp) == 2; }, 20s));
    EXPECT_EQ(count(log, "error pipeline Video-Hintergrund: Video 1 spielt nicht (Invalid data "
                         "found when processing input), übersprungen"),
              1);
    EXPECT_EQ(played->currentFrame(clock.monotonicSeconds()), std::nullopt);
}

// Paths that are no plain absolute file must never reach FFmpeg's other protocols.
TEST_F(VideoBackdropPlayerTest, OnlyAbsoluteExistingFilesPlay) {
    const std::string counting = (folder / "zaehlen.mp4").string();
    for (const std::string& path :
         {std::string("concat:/etc/hosts"), "concat:" + counting + "|" + counting,
          std::string("file:") + counting, std::string("http://127.0.0.1:9/a.mp4"),
          std::string("zaehlen.mp4"), (folder / "fehlt.mp4").string(), folder.string()}) {
        SCOPED_TRACE(path);
        base::LogCapture log;
        auto played = player({video(path)});
        EXPECT_TRUE(played->files().empty());
        played->start();
        EXPECT_TRUE(contains(log, "error pipeline Video-Hintergrund: keines der 1 Videos gefunden"));
        test::pumpUntil([] { return false; }, 20ms);
        EXPECT_EQ(played->currentFrame(clock.monotonicSeconds()), std::nullopt);
    }
}

TEST_F(VideoBackdropPlayerTest, PausesWhenIdleAndResumesOnceForABurst) {
    auto played = player({clip("zaehlen.mp4")});
    played->start();
    ASSERT_EQ(playSteps(*played, 10), std::vector<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_FALSE(played->isPaused());

    clock.advance(2.5);
    ASSERT_TRUE(test::pumpUntil([&] { return played->isPaused(); }, 20s));

    // without the main thread running, a burst only gets the last frame again
    const double t = clock.monotonicSeconds();
    for (int request = 0; request < 20; ++request) {
        const auto frame = played->currentFrame(t);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->serial, lastSerial);
    }
    EXPECT_TRUE(played->isPaused());
    ASSERT_TRUE(test::pumpUntil([&] { return !played->isPaused(); }, 20s));

    // the video goes on where it stood, not 2.5 s further; each resume moves the video's clock on
    // by the pause, so a second resume from the burst would hold these frames back
    clock.advance(period);
    EXPECT_EQ(playSteps(*played, 5), std::vector<int>({10, 11, 12, 13, 14}));
}

TEST_F(VideoBackdropPlayerTest, RotatedClipIsHandedOutWithItsOrientation) {
    ASSERT_TRUE(rotation == "90" || rotation == "-90") << "ffmpeg schrieb keine Drehung: " << rotation;
    auto played = player({clip("gedreht.mp4")});
    played->start();
    ASSERT_EQ(playSteps(*played, 1), std::vector<int>({0}));
    EXPECT_EQ(lastFrame->orientation, Orientation::left);
    // the buffer stays as decoded; turning it is the compositor's
    EXPECT_EQ(lastFrame->buffer.width(), clipWidth);
}

// The decoder itself refuses what is no absolute path, so the file camera cannot be led
// elsewhere either; such a path reads as a missing file.
TEST_F(VideoBackdropPlayerTest, DecoderOpensOnlyAbsolutePaths) {
    const std::string counting = (folder / "zaehlen.mp4").string();
    for (const std::string& path : {std::string("concat:/etc/hosts"), "file:" + counting,
                                    std::string("zaehlen.mp4"), std::string()}) {
        VideoDecoder decoder;
        const auto opened = decoder.open(path);
        ASSERT_FALSE(opened) << path;
        EXPECT_EQ(opened.error(), std::error_code(ENOENT, std::generic_category())) << path;
    }
    VideoDecoder decoder;
    ASSERT_TRUE(decoder.open(counting));
    EXPECT_EQ(decoder.width(), clipWidth);
    EXPECT_EQ(decoder.rate(), 30u);
    EXPECT_FALSE(decoder.displayMatrix());
}

// For the files a setting names: a FIFO or a device is refused at once instead of holding the
// player; a link to a clip still plays.
TEST_F(VideoBackdropPlayerTest, ARegularFileOnlyDecoderRefusesWhatIsNoFile) {
    const fs::path fifo = folder / "warten.mp4";
    for (const char* name : {"warten.mp4", "null.mp4", "verweis.mp4"}) fs::remove(folder / name);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder / "null.mp4");
    fs::create_symlink(folder / "zaehlen.mp4", folder / "verweis.mp4");
    for (const fs::path& refused : {fifo, folder / "null.mp4"}) {
        VideoDecoder decoder(VideoDecoder::Options{.regularFileOnly = true});
        const auto opened = decoder.open(refused.string());
        ASSERT_FALSE(opened) << refused;
        EXPECT_EQ(opened.error(), std::error_code(EINVAL, std::generic_category())) << refused;
    }
    VideoDecoder decoder(VideoDecoder::Options{.regularFileOnly = true});
    ASSERT_TRUE(decoder.open((folder / "verweis.mp4").string()));
    EXPECT_EQ(decoder.width(), clipWidth);
    EXPECT_EQ(decoder.rate(), 30u);
}

TEST_F(VideoBackdropPlayerTest, LargeVideoIsScaledToAtMost1920OnItsLongerSide) {
    auto played = player({clip("gross.mp4")});
    played->start();
    ASSERT_EQ(playSteps(*played, 1).size(), 1u);
    EXPECT_EQ(lastFrame->buffer.width(), 1920);
    EXPECT_EQ(lastFrame->buffer.height(), 800);

    Backdrop backdrop;
    backdrop.fill = Backdrop::Fill::video();
    backdrop.videos = {clip("gross.mp4")};
    const auto still = VideoBackdropPlayer::stillImage(backdrop);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->width(), 1920);
    EXPECT_EQ(still->height(), 800);
}

TEST(VideoBackdropPlayerOrientationTest, FollowsTheTransform) {
    struct Case {
        std::array<double, 4> abcd;
        Orientation expected;
    };
    for (const Case& c : std::vector<Case>{{{0, 1, -1, 0}, Orientation::right},
                                           {{0, -1, 1, 0}, Orientation::left},
                                           {{-1, 0, 0, -1}, Orientation::down},
                                           {{1, 0, 0, 1}, Orientation::up},
                                           {{0.4, 0.6, -0.5, -0.4}, Orientation::right},
                                           {{0, 0.4, -1, 0}, Orientation::up},
                                           {{-1, 0, 0, 1}, Orientation::up}}) {
        EXPECT_EQ(VideoBackdropPlayer::orientationFromTransform(c.abcd[0], c.abcd[1], c.abcd[2],
                                                                c.abcd[3]),
                  c.expected)
            << c.abcd[0] << " " << c.abcd[1] << " " << c.abcd[2] << " " << c.abcd[3];
    }
    // FFmpeg's matrix: entries 0, 1, 3 and 4 in 16.16
    EXPECT_EQ(VideoBackdropPlayer::orientationFromDisplayMatrix(
                  {0, 65536, 0, -65536, 0, 0, 0, 0, 1 << 30}),
              Orientation::right);
}

TEST_F(VideoBackdropPlayerTest, StillImageComesFromHalfASecondInAndUpright) {
    Backdrop backdrop;
    backdrop.videos = {clip("fehlt.mp4"), clip("kaputt.mp4"), clip("gedreht.mp4")};
    EXPECT_EQ(VideoBackdropPlayer::stillImage(backdrop), std::nullopt) << "Füllung ist kein Video";

    backdrop.fill = Backdrop::Fill::video();
    base::SerialQueue utility("software.ombrelon.tessora.test");
    std::optional<std::optional<base::PixelBuffer>> result;
    VideoBackdropPlayer::stillImage(backdrop, utility, main,
                                    [&](std::optional<base::PixelBuffer> picture) {
                                        result = std::move(picture);
                                    });
    ASSERT_TRUE(test::pumpUntil([&] { return result.has_value(); }, 20s));
    ASSERT_TRUE(*result);
    const base::PixelBuffer& still = **result;
    EXPECT_EQ(still.width(), clipHeight);
    EXPECT_EQ(still.height(), clipWidth);
    EXPECT_EQ(frameIndex({still, Orientation::up, 0}), 15);
    // turned as FFmpeg turns it for this display matrix: the top-left mark goes bottom-left
    const auto grey = [&](int x, int y) { return still.data()[y * still.stride() + 4 * x + 1]; };
    EXPECT_GT(grey(2, still.height() - 3), 200);
    EXPECT_LT(grey(2, 2), 200);
    EXPECT_LT(grey(still.width() - 3, still.height() - 3), 200);

    backdrop.videos = {clip("kaputt.mp4")};
    EXPECT_EQ(VideoBackdropPlayer::stillImage(backdrop), std::nullopt);
}

}  // namespace
}  // namespace tessora
