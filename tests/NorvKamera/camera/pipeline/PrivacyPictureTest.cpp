// The privacy picture by mode and sign, its cache, and the ticker that keeps it flowing.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/camera/PrivacyFrame.h"
#include "NorvKamera/camera/pipeline/GuiApp.h"
#include "NorvKamera/camera/pipeline/PipelineHarness.h"
#include "NorvKamera/masks/PrivacyRenderer.h"
#include "base/PixelBufferViews.h"

namespace tessora {
namespace {

using namespace std::chrono_literals;
using test::greyFrame;
using test::PipelineHarness;
using test::pixelAt;
using test::testConfig;

constexpr int width = 320;
constexpr int height = 180;

// Gives live pictures the same size as the output, so no cropping or scaling blurs the expected
// colours.
base::PixelBuffer bgra(cv::Scalar colour) {
    auto buffer = base::PixelBuffer::create(base::PixelFormat::bgra, width, height).value();
    base::matView(buffer).setTo(colour);
    return buffer;
}

// The infinity norm is the largest difference in any channel of any pixel, so 0 means equal
// throughout. Both pictures must have the same size, or OpenCV throws.
bool samePixels(const base::PixelBuffer& a, const base::PixelBuffer& b) {
    return cv::norm(base::matView(a), base::matView(b), cv::NORM_INF) == 0;
}

// A flat picture file of one colour, removed with the folder.
struct PictureFolder {
    // The process id keeps runs at the same time apart; the destructor may then delete the whole
    // folder without touching another run's files.
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("tessora-privacy-picture-" + std::to_string(getpid()));
    PictureFolder() { std::filesystem::create_directories(path); }
    ~PictureFolder() { std::filesystem::remove_all(path); }
    // Writes 80 x 60 pixels, a shape other than the output's, so the renderer has to scale and cut
    // it. The colour is in blue, green, red order.
    std::filesystem::path write(const std::string& name, cv::Scalar bgr) const {
        const auto file = path / name;
        EXPECT_TRUE(cv::imwrite(file.string(), cv::Mat(60, 80, CV_8UC3, bgr)));
        return file;
    }
};

// Everything that goes into a privacy picture, in one place. Tests change a member and ask for a
// new request; the live picture and the cropper are handed on by pointer, so the scene has to
// outlive its requests.
struct Scene {
    AwaySign::Face sign = AwaySign::Face::vorgabe();
    StreamFormatSpec output{.width = width, .height = height, .fps = 30};
    FrameCropper cropper = FrameCropper::create({width, height, 30}).value();
    base::PixelBuffer live = bgra(cv::Scalar(90, 120, 150, 255));
    double awaySince = 1'700'000'000;

    PrivacyFrame::Request request(PrivacyMode mode) const {
        return {.mode = mode,
                .sign = sign,
                .awaySince = awaySince,
                .output = output,
                .lastLive = &live,
                .cropper = &cropper};
    }
};

// How the middle of a picture differs from its ground: not at all, by darker text or by lighter
// text.
enum class Ink { none, dark, light };

// The sign's texts lie around the middle; the corners show the ground alone.
Ink inkOver(const base::PixelBuffer& picture) {
    const cv::Vec4b ground = pixelAt(picture, 2, 2);
    cv::Mat green;
    // Rows 45 to 134 of 180, which leaves out the top and bottom quarters; brightness is read from
    // the green channel.
    cv::extractChannel(base::matView(picture).rowRange(height / 4, height * 3 / 4), green, 1);
    double lowest = 0, highest = 0;
    cv::minMaxLoc(green, &lowest, &highest);
    // A distance of 80 keeps blur and rounding from counting as text. Over a ground of 230 light
    // ink would need more than 310, which no pixel reaches; there dark ink is anything below 150.
    if (highest > ground[1] + 80)
        return Ink::light;
    // With a ground below 80 this limit is negative, so dark ink cannot be found over black.
    if (lowest < ground[1] - 80)
        return Ink::dark;
    return Ink::none;
}

TEST(PrivacyPictureTest, EachModeAndSignGroundShowsItsPictureAndText) {
    // Comes first because drawing text with Qt needs the application object.
    test::guiApp();
    PictureFolder folder;
    const auto picture = folder.write("ground.png", cv::Scalar(200, 100, 50));
    // The expected ground comes from the renderer itself instead of a fixed number. A flat live
    // picture stays flat when blurred, so one pixel stands for the whole ground.
    const auto blurredGround = [&] {
        const Scene scene;
        const Image live{base::matView(scene.live), {0, 0}, {width, height}};
        return PrivacyRenderer::blurredCamera(live, height, {0, 0, width, height})
            .pixels.at<cv::Vec4b>(2, 2);
    }();

    struct Case {
        const char* name;
        PrivacyMode mode;
        AwaySign::Background background;
        std::optional<std::filesystem::path> imageURL;
        cv::Vec4b corner;
        Ink ink;
    };
    using Background = AwaySign::Background;
    // Corners are in blue, green, red order while Background::color takes red first: (0.2, 0.3,
    // 0.5) times 255 is 51, 76.5 and 127.5, hence {128, 77, 51}. The picture's 200, 100, 50 each
    // lose 31 to the toning down. A picture that cannot be loaded, whether its file is gone or no
    // path is set, falls back to the blurred camera instead of failing.
    const Case cases[] = {
        {"frozen shows the last live picture", PrivacyMode::frozen, Background::blurred(),
         std::nullopt, {90, 120, 150, 255}, Ink::none},
        {"black", PrivacyMode::black, Background::blurred(), std::nullopt, {0, 0, 0, 255},
         Ink::none},
        {"away over a bright colour takes dark text", PrivacyMode::away,
         Background::color({0.9, 0.9, 0.9}), std::nullopt, {230, 230, 230, 255}, Ink::dark},
        {"away over a dark colour takes light text", PrivacyMode::away,
         Background::color({0.2, 0.3, 0.5}), std::nullopt, {128, 77, 51, 255}, Ink::light},
        {"away over the blurred camera", PrivacyMode::away, Background::blurred(), std::nullopt,
         blurredGround, Ink::light},
        {"away over a picture, toned down", PrivacyMode::away, Background::image("ground.png"),
         picture, {169, 69, 19, 255}, Ink::light},
        {"away over a picture whose file is missing shows the blurred camera",
         PrivacyMode::away, Background::image("gone.png"), folder.path / "gone.png",
         blurredGround, Ink::light},
        {"away over a picture without a file shows the blurred camera", PrivacyMode::away,
         Background::image("gone.png"), std::nullopt, blurredGround, Ink::light},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.sign.background = c.background;
        scene.sign.imageURL = c.imageURL;
        // A new frame for each case, so no picture cached by an earlier case can be returned.
        PrivacyFrame frame;
        // No fresh picture is passed; the live colours have to come from the request's last live
        // one.
        const auto shown = frame.render(std::nullopt, scene.request(c.mode));
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->width(), width);
        EXPECT_EQ(shown->height(), height);
        const cv::Vec4b corner = pixelAt(*shown, 2, 2);
        // Converted to int first, because subtracting bytes stops at 0 in OpenCV and would hide a
        // corner that is too dark. A difference of 1 is allowed for rounding.
        EXPECT_LE(cv::norm(cv::Vec4i(corner) - cv::Vec4i(c.corner), cv::NORM_INF), 1)
            << cv::Vec4i(corner);
        EXPECT_EQ(inkOver(*shown), c.ink);
        // Frozen also has to be a copy: handing out the live buffer itself would tie the still
        // picture to memory that others hold.
        EXPECT_NE(shown->data(), scene.live.data()) << "a picture of its own";
        if (c.mode == PrivacyMode::frozen) {
            EXPECT_TRUE(samePixels(*shown, scene.live));
        }
    }
}

TEST(PrivacyPictureTest, TheCacheKeyIsModeSignAndOutputWithItsRate) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture and have to work
        // through the scene and mode they are given.
        void (*change)(Scene&, PrivacyMode&);
        bool rendersAgain;
    };
    // A change to the mode, the sign or the output must render again. The away time and the live
    // picture are inputs of the rendering but not of the key, so changing them alone gets the old
    // picture back.
    const Case cases[] = {
        {"nothing changed", [](Scene&, PrivacyMode&) {}, false},
        {"the mode", [](Scene&, PrivacyMode& mode) { mode = PrivacyMode::frozen; }, true},
        {"the sign's title", [](Scene& s, PrivacyMode&) { s.sign.title = "Mittagspause"; }, true},
        {"the sign's ground",
         [](Scene& s, PrivacyMode&) { s.sign.background = AwaySign::Background::color({}); },
         true},
        {"only the output's rate", [](Scene& s, PrivacyMode&) { s.output.fps = 15; }, true},
        {"the output's size",
         [](Scene& s, PrivacyMode&) { s.output = {.width = 160, .height = 90, .fps = 30}; },
         true},
        // The pipeline drops the cache when awaySince changes; the cache itself keeps it.
        {"only the away time", [](Scene& s, PrivacyMode&) { s.awaySince += 60; }, false},
        {"a new live picture",
         [](Scene& s, PrivacyMode&) { s.live = bgra(cv::Scalar(255, 0, 0, 255)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        PrivacyFrame frame;
        PrivacyMode mode = PrivacyMode::away;
        const auto first = frame.render(std::nullopt, scene.request(mode));
        ASSERT_TRUE(first);
        // A deep copy, since the view shares the buffer's memory. If the cache drew anew into the
        // same buffer, the address would stay equal and this copy alone would reveal it.
        const cv::Mat kept = base::matView(*first).clone();
        c.change(scene, mode);
        const auto again = frame.render(std::nullopt, scene.request(mode));
        ASSERT_TRUE(again);
        // The first picture is still held, so a new rendering cannot land at its address.
        EXPECT_EQ(again->data() != first->data(), c.rendersAgain);
        // For the size case this expects 160, the width after the change.
        EXPECT_EQ(again->width(), scene.output.width);
        if (!c.rendersAgain) {
            EXPECT_EQ(cv::norm(base::matView(*again), kept, cv::NORM_INF), 0)
                << "sent again as first rendered";
        }
    }
}

// The newer picture is offered both as the fresh one and as the last live one, and neither may
// replace the picture that was frozen.
TEST(PrivacyPictureTest, AFrozenPictureStaysAsFirstRenderedWhileLivePicturesChange) {
    Scene scene;
    PrivacyFrame frame;
    const auto frozen = frame.render(std::nullopt, scene.request(PrivacyMode::frozen));
    ASSERT_TRUE(frozen);
    const auto newer = bgra(cv::Scalar(0, 255, 0, 255));
    auto request = scene.request(PrivacyMode::frozen);
    request.lastLive = &newer;
    const auto again = frame.render(newer, request);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->data(), frozen->data());
    // Still the colour of the scene's first live picture, not the green of the newer one.
    EXPECT_EQ(pixelAt(*again, 10, 10), cv::Vec4b(90, 120, 150, 255));
}

TEST(PrivacyPictureTest, WithoutALivePictureFrozenAndBlurredAreBuiltFromBlack) {
    for (const PrivacyMode mode : {PrivacyMode::frozen, PrivacyMode::away}) {
        SCOPED_TRACE(textValue(mode));
        Scene scene;
        auto request = scene.request(mode);
        // Null stands for a camera that has not delivered a picture yet; both modes must still
        // give a picture rather than none.
        request.lastLive = nullptr;
        PrivacyFrame frame;
        const auto shown = frame.render(std::nullopt, request);
        ASSERT_TRUE(shown);
        // Darkening the blurred ground leaves black at 0, so both modes have the same corner, and
        // the sign's text does not reach it.
        EXPECT_EQ(pixelAt(*shown, 2, 2), cv::Vec4b(0, 0, 0, 255));
    }
}

TEST(PrivacyPictureTest, TheAwayTimeIsTheUsersOwnOrWhenAutoAwayBegan) {
    struct Case {
        PrivacyMode chosen;
        double expected;
    };
    // awaySince 100, auto-away since 200.
    for (const Case& c : {Case{PrivacyMode::away, 100}, Case{PrivacyMode::live, 200},
                          Case{PrivacyMode::frozen, 200}, Case{PrivacyMode::black, 200}}) {
        SCOPED_TRACE(textValue(c.chosen));
        // The arguments are the chosen mode, the user's own away time and the start of auto-away.
        // A user who chose away keeps 100; with any other choice the away picture is due to
        // auto-away and counts from 200.
        EXPECT_EQ(PrivacyFrame::awayTime(c.chosen, 100, 200), c.expected);
    }
}

TEST(PrivacyPictureTest, ColourGroundsBrighterThanSixTenthsTakeDarkText) {
    struct Case {
        Backdrop::RGB ground;
        PrivacyRenderer::TextStyle style;
    };
    // Green and magenta tell a weighted brightness from a plain average. The averages would be
    // 0.33 and 0.67 and swap both styles; the weighted values 0.7152 and 0.2848 put green above
    // the limit of 0.6 and magenta below it.
    for (const Case& c : {Case{{0.9, 0.9, 0.9}, PrivacyRenderer::onLightColor},
                          Case{{0.2, 0.3, 0.5}, PrivacyRenderer::onDarkColor},
                          // green alone is 0.7152
                          Case{{0, 1, 0}, PrivacyRenderer::onLightColor},
                          // red and blue make 0.2848
                          Case{{1, 0, 1}, PrivacyRenderer::onDarkColor},
                          Case{{1, 1, 1}, PrivacyRenderer::onLightColor},
                          Case{{0, 0, 0}, PrivacyRenderer::onDarkColor}}) {
        SCOPED_TRACE(testing::Message()
                     << c.ground.red << " " << c.ground.green << " " << c.ground.blue);
        EXPECT_EQ(PrivacyRenderer::textStyleOver(c.ground), c.style);
    }
}

// Records what the pipeline appends, for a test thread that waits for the ticks.
class RecordingClip final : public ClipRecorder {
public:
    // One appended picture. The buffer stays referenced here, so its address can be compared
    // later; the time is the real arrival time, not the frame time.
    struct Entry {
        base::PixelBuffer buffer;
        bool ai = false;
        std::chrono::steady_clock::time_point at;
    };

    // Called by the pipeline while the test thread may be reading, so the entry is added under the
    // lock. Notifying after the lock is released spares the woken thread from waiting for it at
    // once.
    void append(const base::PixelBuffer& buffer, bool ai, double /*frameTime*/) override {
        {
            std::lock_guard lock(sperre);
            m_entries.push_back({buffer, ai, std::chrono::steady_clock::now()});
        }
        m_changed.notify_all();
    }
    // What was appended once there are count entries, or after 10 s.
    std::vector<Entry> waitFor(std::size_t count) {
        std::unique_lock lock(sperre);
        // The wait gives the lock up meanwhile, so append can get in. The condition counts entries
        // already there, so a tick that came before the call is not missed.
        m_changed.wait_for(lock, 10s, [&] { return m_entries.size() >= count; });
        // A copy made under the lock, which the caller can read while more ticks arrive. After a
        // timeout it holds fewer entries than asked for, so callers check the size.
        return m_entries;
    }
    // Makes the next waitFor count only what is appended from here on.
    void clear() {
        std::lock_guard lock(sperre);
        m_entries.clear();
    }

private:
    // Guards m_entries, which the pipeline writes and the test thread reads.
    std::mutex sperre;
    std::condition_variable m_changed;
    std::vector<Entry> m_entries;
};

// A pipeline whose output goes into a recording clip. The clip is set and settled in the
// constructor, so it is in place before the first frame or tick.
struct TickingPipeline : PipelineHarness {
    std::shared_ptr<RecordingClip> clip = std::make_shared<RecordingClip>();

    explicit TickingPipeline(PipelineConfig config) : PipelineHarness(std::move(config)) {
        pipeline->setClip(clip);
        settle();
    }
    void setTicking(bool ticking) {
        pipeline->setTicking(ticking);
        // The first tick is posted from the start itself.
        settle();
        // The first settle covers the start, this second one the tick that the start has posted.
        settle();
    }
};

TEST(PrivacyTickerTest, BlackTicksSendTheSameBlackPictureWithoutAI) {
    PipelineConfig config = testConfig();
    // Set before the pipeline is built, so it never sends a live picture in this test.
    config.privacy = PrivacyMode::black;
    TickingPipeline h(config);
    h.setTicking(true);
    EXPECT_TRUE(h.read([](const FramePipeline& p) { return p.isTicking(); }));
    // Three entries show that the ticker repeats, not just that its start sends one picture.
    const auto entries = h.clip->waitFor(3);
    ASSERT_GE(entries.size(), 3u);
    for (const auto& entry : entries) {
        // The same address each time: a tick resends the cached picture and does not render it
        // again.
        EXPECT_EQ(entry.buffer.data(), entries.front().buffer.data()) << "one cached picture";
        EXPECT_FALSE(entry.ai);
    }
    EXPECT_EQ(pixelAt(entries.front().buffer, width / 2, height / 2), cv::Vec4b(0, 0, 0, 255));
    h.setTicking(false);
    EXPECT_FALSE(h.read([](const FramePipeline& p) { return p.isTicking(); }));
}

// Hands back a flat green figure picture for every frame at once.
struct InstantFigure final : FigureSession {
    bool isReady() const override { return true; }
    bool wantsTracking(double) override { return false; }
    void resetTracking() override {}
    // Ignores the picture it is given and calls back before returning, so no test has to wait for
    // a figure. The green cannot be mistaken for the grey of the camera frame.
    void submit(std::optional<base::PixelBuffer>,
                std::function<void(base::PixelBuffer)> completion) override {
        completion(bgra(cv::Scalar(20, 200, 20, 255)));
    }
};

TEST(PrivacyTickerTest, FrozenShortlyAfterAIPicturesShowsTheLastOneWithTheAIFlag) {
    PipelineConfig config = testConfig();
    TickingPipeline h(config);
    h.pipeline->setFigure(std::make_shared<InstantFigure>());
    h.send(greyFrame(640, 360), 1.0);
    // Waits until the figure's picture has gone out, because that is what must be remembered as
    // the last live one before the mode changes.
    ASSERT_EQ(h.clip->waitFor(1).size(), 1u) << "the figure's picture went out live";

    config.privacy = PrivacyMode::frozen;
    h.configure(config);
    // With the figure gone, a green picture can come only from the remembered one.
    h.pipeline->setFigure(nullptr);
    // Drops the live entry before the ticker starts; otherwise waitFor would return at once with
    // that one and prove nothing about the ticks.
    h.clip->clear();
    h.setTicking(true);
    const auto entries = h.clip->waitFor(1);
    ASSERT_FALSE(entries.empty());
    // The mark of the remembered picture is carried over to the frozen one.
    EXPECT_TRUE(entries.front().ai);
    EXPECT_EQ(pixelAt(entries.front().buffer, width / 2, height / 2),
              cv::Vec4b(20, 200, 20, 255));
}

// With no output rate the ticker beats once a second. A second start, or a rate set while it
// runs, would bring the second picture far sooner.
TEST(PrivacyTickerTest, StartingTwiceMakesOneTimerWhoseRateIsTakenAtStart) {
    PipelineConfig config = testConfig();
    config.privacy = PrivacyMode::black;
    config.output.fps = 0;
    TickingPipeline h(config);
    // Taken before the first start, so time spent on starting can only lengthen the measured span,
    // never shorten it.
    const auto start = std::chrono::steady_clock::now();
    // Called directly, without settling, so the second start follows at once.
    h.pipeline->setTicking(true);
    h.setTicking(true);
    // At 30 pictures a second a beat would take about 33 ms, so a rate taken up while running
    // would show clearly.
    config.output.fps = 30;
    h.configure(config);

    const auto entries = h.clip->waitFor(2);
    ASSERT_GE(entries.size(), 2u);
    // The first picture comes with the start and the second a beat later. The 100 ms below a full
    // second leave room for timer tolerance.
    EXPECT_GE(entries[1].at - start, 900ms);
    h.setTicking(false);
}

}  // namespace
}  // namespace tessora
