// What the frame pipeline relies on of its neighbours: sample buffers, the buffer pool of the
// badges, the privacy picture's parts, and the least layers standing in for later subsystems.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

#include <unistd.h>

#include <QGuiApplication>
#include <opencv2/imgcodecs.hpp>

#include "NorvKamera/backgrounds/AwaySignFace.h"
#include "NorvKamera/backgrounds/BGRAPufferVorrat.h"
#include "NorvKamera/camera/EffectWidening.h"
#include "NorvKamera/camera/PrivacyFrame.h"
#include "NorvKamera/camera/SystemEffectsWatch.h"
#include "NorvKamera/camera/VirtualCameraSink.h"
#include "NorvKamera/camera/pipeline/GuiApp.h"
#include "NorvKamera/masks/MaskRenderer.h"
#include "NorvKamera/masks/PrivacyRenderer.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "base/PixelBufferViews.h"

namespace tessora {
namespace {

// The view shares the buffer's memory, so filling it fills the buffer that is returned.
base::PixelBuffer bgra(int width, int height, cv::Scalar colour) {
    auto buffer = base::PixelBuffer::create(base::PixelFormat::bgra, width, height).value();
    base::matView(buffer).setTo(colour);
    return buffer;
}

TEST(SampleBufferTest, WrapsThePixelsWithTheFrameDurationAndTheCurrentHostTime) {
    // Rates from ordinary to absurd, with the timescale that each must end up with.
    struct Case {
        std::int64_t fps;
        std::int32_t timescale;
    };
    // The timescale is the rate held between 1 and the largest 32-bit value: 0 and -5 both become
    // 1, and 2^40, which does not fit into 32 bits, becomes 2147483647 instead of being cut down
    // to its low bits.
    const Case cases[] = {
        {30, 30},
        {0, 1},
        {-5, 1},
        {std::int64_t{1} << 40, std::numeric_limits<std::int32_t>::max()},
    };
    base::ManualClock clock;
    // Moves the clock off its starting time, so a sample whose time was never taken from this
    // clock does not match by chance.
    clock.advance(2.5);
    const auto pixels = bgra(8, 4, cv::Scalar::all(0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        const auto sample = VirtualCameraSink::sampleBuffer(pixels, c.fps, clock);
        // Stops here when no sample came back, since the lines below dereference it.
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->durationValue, 1);
        EXPECT_EQ(sample->durationTimescale, c.timescale);
        EXPECT_DOUBLE_EQ(sample->presentationTime, clock.monotonicSeconds());
        // Equal addresses show that the sample shares the pixels of the picture passed in.
        EXPECT_EQ(sample->buffer.data(), pixels.data()) << "no copy";
    }
    // The duration in seconds is the value over the timescale, here 1/30.
    EXPECT_DOUBLE_EQ(VirtualCameraSink::sampleBuffer(pixels, 30, clock)->duration(), 1.0 / 30);
    // An empty buffer gives no sample at all, rather than a sample without pixels.
    EXPECT_FALSE(VirtualCameraSink::sampleBuffer(base::PixelBuffer(), 30, clock));
}

TEST(BGRAPufferVorratTest, HandsOutBuffersOfTheAskedSizeAndFollowsASizeChange) {
    BGRAPufferVorrat vorrat;
    // Keeps each buffer in use; without it the pool could rightly hand the same memory out again
    // and the address check below would fail.
    std::vector<base::PixelBuffer> held;
    // Asks for two more than the pool's minimum count while all earlier ones are held, so the pool
    // has to grow instead of running dry or reusing.
    for (std::size_t i = 0; i < BGRAPufferVorrat::mindestAnzahl + 2; ++i) {
        auto buffer = vorrat.puffer(64, 32);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->format(), base::PixelFormat::bgra);
        EXPECT_EQ(buffer->width(), 64);
        for (const auto& other : held)
            EXPECT_NE(other.data(), buffer->data()) << "a buffer still in use is not reused";
        held.push_back(*buffer);
    }
    // The size changes while the 64 x 32 buffers are still held; the new one must have the new
    // size and not come from the old stock.
    const auto other = vorrat.puffer(32, 48);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->width(), 32);
    EXPECT_EQ(other->height(), 48);
    // A width of zero yields no buffer.
    EXPECT_FALSE(vorrat.puffer(0, 48));
}

// Owns what a request refers to. A request carries plain pointers to the live picture and the
// cropper, so the scene has to outlive the requests made from it.
struct PrivacyScene {
    AwaySign::Face sign = AwaySign::Face::vorgabe();
    StreamFormatSpec output{.width = 64, .height = 36, .fps = 30};
    FrameCropper cropper = FrameCropper::create({64, 36, 30}).value();
    base::PixelBuffer live = bgra(64, 36, cv::Scalar(90, 120, 150, 255));

    // Without the cropper the pointer is null, which is how a test takes the rendering context
    // away.
    PrivacyFrame::Request request(PrivacyMode mode, bool withCropper = true) const {
        return {.mode = mode,
                .sign = sign,
                .awaySince = 0,
                .output = output,
                .lastLive = &live,
                .cropper = withCropper ? &cropper : nullptr};
    }
};

TEST(PrivacyFrameTest, LivePassesThePictureOrTheLastLiveOneThrough) {
    PrivacyScene scene;
    PrivacyFrame frame;
    const auto fresh = bgra(64, 36, cv::Scalar::all(10));
    // A fresh picture wins over the last live one and is passed on as the same buffer.
    EXPECT_EQ(frame.render(fresh, scene.request(PrivacyMode::live))->data(), fresh.data());
    EXPECT_EQ(frame.render(std::nullopt, scene.request(PrivacyMode::live))->data(),
              scene.live.data());
    auto request = scene.request(PrivacyMode::live);
    // With neither a fresh nor a last live picture there is nothing to show, and live mode returns
    // none.
    request.lastLive = nullptr;
    EXPECT_FALSE(frame.render(std::nullopt, request));
}

TEST(PrivacyFrameTest, BlackIsRenderedOncePerModeSignAndFormat) {
    PrivacyScene scene;
    PrivacyFrame frame;
    const auto black = frame.render(scene.live, scene.request(PrivacyMode::black));
    ASSERT_TRUE(black);
    // Channels are unsigned, so a mean of exactly 0 means that every colour value is 0, and an
    // alpha mean of 255 that every pixel is opaque.
    EXPECT_EQ(cv::mean(base::matView(*black)), cv::Scalar(0, 0, 0, 255));
    EXPECT_EQ(frame.render(std::nullopt, scene.request(PrivacyMode::black))->data(), black->data())
        << "sent again from the cache";

    scene.output.fps = 15;  // the rate is part of the key
    // The first picture is still held in black, so its memory cannot be taken again: a different
    // address proves a new rendering.
    EXPECT_NE(frame.render(std::nullopt, scene.request(PrivacyMode::black))->data(),
              black->data());
    EXPECT_TRUE(frame.isCached());
    frame.invalidate();
    EXPECT_FALSE(frame.isCached());
}

TEST(PrivacyFrameTest, WithoutARenderingContextNothingIsSentAndTheReasonLogged) {
    // Has to exist before the render call whose log line it collects.
    base::LogCapture capture;
    PrivacyScene scene;
    PrivacyFrame frame;
    // The away picture needs the cropper; without it the result is none, not a half-drawn picture.
    EXPECT_FALSE(frame.render(std::nullopt, scene.request(PrivacyMode::away, false)));
    EXPECT_FALSE(frame.isCached()) << "the next frame tries again";
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"error pipeline Privat-Bild nicht gerechnet, sende nichts"});
}

TEST(PrivacyFrameTest, OnlyABlackPictureNeverShowsAIContent) {
    struct Case {
        bool autoAway;
        PrivacyMode privacy;
        bool hasLastLive;
        bool lastLiveAI;
        bool ai;
    };
    // The flag follows the last live picture: frozen carries its AI mark on, and without such a
    // picture the mark counts for nothing. A chosen black is free of it, but with auto-away on the
    // same black choice still reports AI.
    const Case cases[] = {
        {false, PrivacyMode::black, true, true, false},
        {true, PrivacyMode::black, true, true, true},
        {false, PrivacyMode::frozen, true, true, true},
        {false, PrivacyMode::frozen, false, true, false},
        {false, PrivacyMode::away, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.autoAway << " " << textValue(c.privacy) << " "
                                        << c.hasLastLive << " " << c.lastLiveAI);
        EXPECT_EQ(PrivacyFrame::showsAI(c.autoAway, c.privacy, c.hasLastLive, c.lastLiveAI), c.ai);
    }
}

TEST(PrivacyRendererTest, BlurredCameraIsSofterDarkerAndCutToTheRectangle) {
    // Stripes of black and white, 4 px wide.
    cv::Mat stripes(72, 128, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    // Four white columns followed by four black ones, so the plain average is 127.5 and the
    // deviation is just as large.
    for (int x = 0; x < stripes.cols; x += 8)
        stripes.colRange(x, x + 4).setTo(cv::Scalar::all(255));
    const Image camera{stripes, {0, 0}, stripes.size()};
    const Image blurred = PrivacyRenderer::blurredCamera(camera, 72, {8, 4, 64, 32});
    EXPECT_EQ(blurred.region(), cv::Rect(8, 4, 64, 32));
    cv::Scalar mean, deviation;
    cv::meanStdDev(blurred.pixels, mean, deviation);
    // Blurring leaves the average at 127.5 and the darkening takes a quarter of full scale off:
    // 127.5 - 63.75 = 63.75, give or take 4.
    EXPECT_NEAR(mean[1], 127.5 - 0.25 * 255, 4);
    EXPECT_LT(deviation[1], 10) << "the stripes are gone";
    EXPECT_EQ(mean[3], 255);
}

TEST(PrivacyRendererTest, ImageBackgroundFillsTheRectangleOrIsMissing) {
    // The process id in the name keeps test runs at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("tessora-privacy-renderer-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // Left half red, right half blue, twice as wide as high.
    cv::Mat picture(50, 100, CV_8UC3, cv::Scalar(0, 0, 255));
    // OpenCV orders channels blue, green, red, so (255, 0, 0) is blue.
    picture.colRange(50, 100).setTo(cv::Scalar(255, 0, 0));
    const auto file = folder / "wide.png";
    ASSERT_TRUE(cv::imwrite(file.string(), picture));

    const auto filled = PrivacyRenderer::imageBackground(file, {10, 0, 40, 40});
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled->region(), cv::Rect(10, 0, 40, 40));
    // Scaled to 80 × 40 and centred: the middle 40 columns, red left of the centre, blue right.
    EXPECT_EQ(filled->pixels.at<cv::Vec4b>(20, 5), cv::Vec4b(0, 0, 255, 255));
    // Pixels are indexed from the result's own corner, not from x = 10. Column 34 is column 54 of
    // the scaled picture, about column 67 of the file and so past the colour edge at 50. The file
    // has three channels; the result adds an opaque alpha.
    EXPECT_EQ(filled->pixels.at<cv::Vec4b>(20, 34), cv::Vec4b(255, 0, 0, 255));
    EXPECT_FALSE(PrivacyRenderer::imageBackground(folder / "missing.png", {0, 0, 40, 40}));
    std::filesystem::remove_all(folder);
}

TEST(PrivacyRendererTest, SignTextIsDarkOrLightByTextStyle) {
    // Qt needs its application object before text can be drawn.
    test::guiApp();
    AwaySign::Face face = AwaySign::Face::vorgabe();
    face.detail = "Gleich wieder da";
    struct Case {
        PrivacyRenderer::TextStyle style;
        cv::Scalar ground;
        bool darker;
    };
    // Each ground leaves room for the text to stand out: white can only get darker, black only
    // lighter, and the mid grey tells light text from dark.
    for (const Case& c : {Case{PrivacyRenderer::onLightColor, cv::Scalar::all(255), true},
                          Case{PrivacyRenderer::onDarkColor, {0, 0, 0, 255}, false},
                          Case{PrivacyRenderer::onPicture, {128, 128, 128, 255}, false}}) {
        SCOPED_TRACE(c.style);
        auto buffer = bgra(320, 180, c.ground);
        PrivacyRenderer::drawSign(face, 0, c.style, buffer);
        double lowest = 0, highest = 0;
        cv::Mat green;
        // The grounds are grey, so the green channel serves as the brightness.
        cv::extractChannel(base::matView(buffer), green, 1);
        cv::minMaxLoc(green, &lowest, &highest);
        // One pixel beyond the limit is enough, because the ground itself lies on the other side
        // of it.
        if (c.darker)
            EXPECT_LT(lowest, 100);
        else
            EXPECT_GT(highest, 200);
    }
}

TEST(LeastLayersTest, StandInsDoNothingTheirSubsystemsWillDo) {
    EXPECT_FALSE(CameraMask::defaults().hasCoverage());
    EXPECT_FALSE(SystemEffectsWatch().supported());

    EffectWidening widening;
    widening.runningSince = 1.0;
    // The first call has no earlier time to measure from, so the blend stays 0 although an effect
    // is reported as running.
    EXPECT_EQ(widening.advance(1.1), 0);
    // A blend of 0 returns the crop as it was.
    EXPECT_EQ(EffectWidening::widen({10, 10, 100, 50}, {0, 0, 400, 200}, 0),
              cv::Rect2d(10, 10, 100, 50));

    const AwaySign::Face face = AwaySign::Face::vorgabe();
    EXPECT_EQ(face.title, "Bin gleich zurück");
    EXPECT_EQ(face.background, AwaySign::Background::blurred());
    EXPECT_FALSE(face.imageURL);
}

}  // namespace
}  // namespace tessora
