/*
 * Sends made-up frames with chosen times through a FramePipeline and checks the geometry, framing,
 * auto-away, face light, adjustments, logging and previews that result. The harness supplies the
 * face source, the sink and the clock, so results depend on the times a test passes and not on the
 * machine's speed. A face is searched for after the frame that asked for it, so a test that needs
 * a tracked face sends at least one more frame before it looks. Pipeline state is read through the
 * harness, and the pipeline's own entry points are called inside a sync on its queue.
 */
#include "NorvKamera/camera/FramePipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <opencv2/imgproc.hpp>

#include "CameraFraming/FrameCropper.h"
#include "CameraFraming/RectNear.h"
#include "CameraFraming/TestPictures.h"
#include "NorvKamera/camera/FaceLight.h"
#include "NorvKamera/camera/ImageAdjustmentsFilter.h"
#include "NorvKamera/camera/pipeline/PipelineHarness.h"
#include "base/Log.h"

namespace tessora {
namespace {

using test::greyFrame;
using test::PipelineHarness;
using test::testConfig;

// Searching backwards from position 0 can match only at the start of a line, so this is a prefix
// test. The prefix has to include level and category, as in "error pipeline"; a shorter one counts
// lines whatever reason follows.
int countLines(const base::LogCapture& capture, const std::string& start) {
    const auto lines = capture.lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind(start, 0) == 0;
    }));
}

TEST(FramePipelineTest, FirstFrameBuildsGeometryAndAnotherSizeRebuildsIt) {
    PipelineHarness h;
    h.faces->setFaces({{0.45, 0.25, 0.1, 0.2}});
    EXPECT_FALSE(h.read([](const FramePipeline& p) { return p.geometry().has_value(); }));

    const auto first = greyFrame(640, 360);
    h.send(first, 10.0);
    const auto geometry = h.read([](const FramePipeline& p) { return *p.geometry(); });
    EXPECT_EQ(geometry.sourceSize(), cv::Size2d(640, 360));
    EXPECT_DOUBLE_EQ(geometry.aspect(), 16.0 / 9);
    // Here 360 ÷ 3 = 120 is raised to 360, which is the whole height, so automatic framing cannot
    // zoom in on a frame this small.
    EXPECT_DOUBLE_EQ(geometry.minCropHeight(), 360);  // min(max(H ÷ 3, 360), H)
    EXPECT_DOUBLE_EQ(geometry.faceCenterFromTop(), 0.42);
    EXPECT_DOUBLE_EQ(geometry.maxExtraZoom(), 1.5);
    // The first frame only started the detection; this one is the first that can show its result
    // in the stats.
    h.send(first, 10.04);
    EXPECT_TRUE(h.stats().tracking);
    EXPECT_TRUE(h.stats().face);

    // Within 0.1 s of the last detection, so nothing new is detected on the larger frame.
    h.send(greyFrame(960, 540), 10.08);
    // 960 × 540 has the same 16:9 aspect as before, so the changed size alone must cause the
    // rebuild.
    EXPECT_EQ(h.read([](const FramePipeline& p) { return p.geometry()->sourceSize(); }),
              cv::Size2d(960, 540));
    // The old face was in pixels of the 640 × 360 frame and would mark another place in the larger
    // one, so the framer has to start without it.
    EXPECT_FALSE(h.read([](const FramePipeline& p) { return p.framer()->trackedFace; }));
    EXPECT_FALSE(h.stats().tracking);
    EXPECT_FALSE(h.stats().face) << "the tracked face of the old size is forgotten";
}

TEST(FramePipelineTest, FramingOffUsesTheFullCropOfTheOutputAspect) {
    struct Case {
        cv::Size source;
        cv::Rect2d crop;
    };
    // The second source is 4:3: its full width of 1440 allows 1440 × 9 ÷ 16 = 810 rows at 16:9,
    // and centring them leaves (1080 − 810) ÷ 2 = 135 rows above.
    const Case cases[] = {
        {{1920, 1080}, {0, 0, 1920, 1080}},
        {{1440, 1080}, {0, 135, 1440, 810}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        PipelineConfig config = testConfig();
        config.framing = FramingMode::off();
        config.output = {.width = 1280, .height = 720, .fps = 30};
        PipelineHarness h(config);
        h.send(greyFrame(c.source.width, c.source.height), 1.0);
        const PipelineStats stats = h.stats();
        EXPECT_EQ(stats.fullCrop, c.crop);
        EXPECT_EQ(stats.crop, c.crop);
        EXPECT_EQ(stats.sourceSize, cv::Size2d(c.source));
        ASSERT_TRUE(stats.quality);
        EXPECT_EQ(stats.quality->outputHeight, 720);
        ASSERT_TRUE(h.sink->last());
        EXPECT_EQ(h.sink->last()->buffer.width(), 1280);
    }
}

TEST(FramePipelineTest, ManualFramingZoomsBelowTheAutomaticMinimumDownToATenth) {
    // A 1280 × 720 source: automatic framing stops at 360 rows, manual frames at 72.
    struct Case {
        double zoom;
        double height;
    };
    // The crop height is 720 ÷ zoom: 360 at 2 and 90 at 8. Zoom 20 would give 36 rows, which the
    // limit of a tenth raises to 72.
    for (const Case c : {Case{2, 360}, Case{8, 90}, Case{20, 72}}) {
        SCOPED_TRACE(c.zoom);
        PipelineConfig config = testConfig();
        config.framing = FramingMode::manual({.zoom = c.zoom, .center = {0.5, 0.5}});
        PipelineHarness h(config);
        h.send(greyFrame(1280, 720), 1.0);
        EXPECT_NEAR(h.stats().framedCrop.height, c.height, 1e-9);
    }
}

// The user is away strictly after autoAwaySeconds without a face; until then the live picture
// goes out, afterwards the privacy picture, and the next face brings the live picture back.
TEST(FramePipelineTest, AutoAwayStartsOnlyAfterMoreThanTheAwaySeconds) {
    PipelineConfig config = testConfig();
    config.autoAwaySeconds = 30;
    PipelineHarness h(config);
    const auto frame = greyFrame(640, 360);
    // Compares the address of the pixels, not their values: a live picture goes to the sink as the
    // same buffer, while the privacy picture has a buffer of its own. It needs at least one frame
    // sent before, as both optionals are dereferenced.
    const auto sentIsLive = [&] {
        const auto live = h.read([](const FramePipeline& p) { return *p.lastLive(); });
        return h.sink->last()->buffer.data() == live.data();
    };

    // Steps of 0.5 are exact in binary, so the last frame falls on exactly 1030, 30 s after the
    // first. They also stay below the time gap that would restart the count.
    for (double t = 1000; t <= 1030; t += 0.5)
        h.send(frame, t);
    EXPECT_FALSE(h.read([](const FramePipeline& p) { return p.isAutoAway(); }))
        << "exactly 30 s without a face is not yet away";
    EXPECT_TRUE(sentIsLive());

    h.send(frame, 1030.5);
    EXPECT_TRUE(h.read([](const FramePipeline& p) { return p.isAutoAway(); }));
    EXPECT_TRUE(h.stats().autoAway);
    EXPECT_FALSE(sentIsLive());
    // The default sign's ground: the live picture blurred and darkened by a quarter.
    const auto live = h.read([](const FramePipeline& p) { return *p.lastLive(); });
    // Darkening subtracts a quarter of the full scale, about 64 levels, and does not scale the
    // pixel. Comparing one pixel leaves the blur out, so it needs an even picture around that
    // point.
    EXPECT_NEAR(test::pixelAt(h.sink->last()->buffer, 10, 10)[1],
                test::pixelAt(live, 10, 10)[1] - 0.25 * 255, 3);

    h.faces->setFaces({{0.45, 0.25, 0.1, 0.2}});
    h.send(frame, 1031.0);  // the face is detected after this frame
    h.send(frame, 1031.5);
    EXPECT_FALSE(h.read([](const FramePipeline& p) { return p.isAutoAway(); }));
    EXPECT_TRUE(sentIsLive());
}

TEST(FramePipelineTest, TimeGapRestartsTheFaceSeenTimeAndResetsTheCompositor) {
    struct Case {
        const char* name;
        std::vector<double> times;
        bool away;
        // Compositor resets after the first frame (which resets twice: new size, first time).
        int laterResets;
    };
    // With a limit of 1 s, each case without a gap ends more than 1 s after its first frame. The
    // other two would as well, but the count restarts: at 2.0 after the pause, leaving 0 s, and at
    // 0.6 when time goes back, leaving 1.3 − 0.6 = 0.7 s.
    const Case cases[] = {
        {"steady frames", {0, 0.5, 1.0, 1.5}, true, 0},
        {"steps of exactly 1 s are no gap", {0, 1.0, 2.0}, true, 0},
        {"a pause of 1.5 s", {0, 0.5, 2.0}, false, 1},
        {"time going back", {0, 0.5, 1.0, 0.6, 1.3}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineConfig config = testConfig();
        config.autoAwaySeconds = 1;
        PipelineHarness h(config);
        const auto frame = greyFrame(640, 360);
        h.send(frame, 100 + c.times.front());
        // The compositor's generation rises by one with each reset, so the difference between two
        // readings counts the resets between them.
        const auto resets = [&] {
            return h.read([](const FramePipeline& p) { return p.background().generation(); });
        };
        const auto firstResets = resets();
        EXPECT_EQ(firstResets, 2u);
        for (std::size_t i = 1; i < c.times.size(); ++i)
            h.send(frame, 100 + c.times[i]);
        EXPECT_EQ(h.read([](const FramePipeline& p) { return p.isAutoAway(); }), c.away);
        EXPECT_EQ(resets() - firstResets, static_cast<unsigned>(c.laterResets));
    }
}

// Guards the race of a detection on a frame of the old size with a new framer: its boxes are in
// the old frame's pixels and must not reach the framer.
TEST(FramePipelineTest, DetectionOfAnEarlierFrameSizeIsNotApplied) {
    PipelineHarness h;
    h.faces->setFaces({{0.55, 0.2, 0.1, 0.18}});
    // The closed gate holds the search open, so the frame size can change while a detection is in
    // flight. The two sends pass false and settle is called only after the gate opens, because
    // waiting earlier would wait for a search that cannot end.
    h.faces->closeGate();
    h.send(greyFrame(1280, 720), 10.0, false);
    // The search must have begun on the large frame before the small one arrives; otherwise the
    // order this test is about would be left to chance.
    h.faces->waitForSearches(1);
    h.send(greyFrame(640, 360), 10.04, false);
    h.faces->openGate();
    h.settle();
    // Applied by mistake, the stale box would start at x = 0.55 × 1280 = 704, outside a frame 640
    // wide.
    EXPECT_FALSE(h.read([](const FramePipeline& p) { return p.framer()->isTracking; }));
    EXPECT_FALSE(h.read([](const FramePipeline& p) { return p.framer()->trackedFace; }));

    // The stale result still ended the detection in flight: the next frame detects anew.
    h.send(greyFrame(640, 360), 10.2);
    // One search for the large frame and one for this frame: the frame at 10.04 started none, as a
    // detection was still in flight.
    EXPECT_EQ(h.faces->searchCount(), 2);
    h.send(greyFrame(640, 360), 10.24);
    const auto face = h.stats().face;
    ASSERT_TRUE(face);
    // The fractions are now taken of the new size: 0.55 × 640 = 352, 0.2 × 360 = 72, 0.1 × 640 =
    // 64 and 0.18 × 360 = 64.8.
    expectRectNear(*face, cv::Rect2d(352, 72, 64, 64.8), 1e-6);
}

// Guards the silent outage when no cropper can be made for the output: one error line per
// output, and nothing sent.
TEST(FramePipelineTest, CropperFailureIsLoggedOncePerOutput) {
    // Declared before the harness, so that it already listens when the pipeline is made and
    // outlives it.
    base::LogCapture capture;
    PipelineConfig config = testConfig();
    config.output = {.width = 1, .height = 1, .fps = 30};
    PipelineHarness h(config);
    const auto frame = greyFrame(640, 360);
    for (double t : {1.0, 1.1, 1.2})
        h.send(frame, t);
    // Three frames fail in the same way, yet only the first may write a line; otherwise a lasting
    // failure would fill the log at the frame rate.
    EXPECT_EQ(countLines(capture, "error pipeline Ausschnitt: PixelBufferPool: 22"), 1);

    // A new configuration alone must not bring the error back; only a changed output counts as a
    // new case.
    config.light.strength = 0.9;  // the same output
    h.configure(config);
    h.send(frame, 1.3);
    EXPECT_EQ(countLines(capture, "error pipeline Ausschnitt: "), 1);

    config.output = {.width = 0, .height = 0, .fps = 30};  // no geometry either
    h.configure(config);
    h.send(frame, 1.4);
    h.send(frame, 1.5);
    // The earlier line plus one for the new output, although two frames were sent. The shorter
    // prefix leaves the reason open, which may differ for this output.
    EXPECT_EQ(countLines(capture, "error pipeline Ausschnitt: "), 2);
    EXPECT_EQ(h.sink->accepted(), 0);

    // A usable output must recover without a new pipeline: the failure is remembered for its
    // output only.
    config.output = {.width = 320, .height = 180, .fps = 30};
    h.configure(config);
    h.send(frame, 1.6);
    EXPECT_EQ(h.sink->accepted(), 1);
    EXPECT_EQ(countLines(capture, "error pipeline Ausschnitt: "), 2);
}

TEST(FramePipelineTest, OutputChangeKeepsTheGeometryUnlessTheAspectChanges) {
    test::CountingAllocator allocations;
    PipelineHarness h(testConfig(), allocations.allocator());
    h.faces->setFaces({{0.45, 0.25, 0.1, 0.2}});
    const auto frame = greyFrame(640, 360);
    h.send(frame, 1.0);
    h.send(frame, 1.04);
    const auto geometry = h.read([](const FramePipeline& p) { return *p.geometry(); });
    // Taken after two frames, so the pools of the first cropper are already counted and only later
    // ones add to it.
    const int made = *allocations.made;
    ASSERT_TRUE(h.stats().tracking);

    PipelineConfig config = testConfig();
    config.output = {.width = 640, .height = 360, .fps = 30};
    h.configure(config);
    h.send(frame, 1.08);
    // 640 × 360 has the aspect of the former output, and geometry depends on the source size and
    // the aspect, not on the output's pixels. Rebuilding it here would lose the tracked face.
    EXPECT_EQ(h.read([](const FramePipeline& p) { return *p.geometry(); }), geometry);
    EXPECT_TRUE(h.read([](const FramePipeline& p) { return p.framer()->isTracking; }));
    EXPECT_EQ(*allocations.made, made + static_cast<int>(FrameCropper::poolCount))
        << "a new cropper with a pool of its own";
    EXPECT_EQ(h.sink->last()->buffer.width(), 640);

    // The frame at 1.12 comes more than 0.1 s after the detection at 1.0, so a new search may run.
    // With no face to find, it cannot put the new framer back into tracking before the check.
    h.faces->setFaces({});
    config.output = {.width = 360, .height = 360, .fps = 30};
    h.configure(config);
    h.send(frame, 1.12);
    EXPECT_DOUBLE_EQ(h.read([](const FramePipeline& p) { return p.geometry()->aspect(); }), 1);
    EXPECT_FALSE(h.read([](const FramePipeline& p) { return p.framer()->isTracking; }))
        << "the framer starts over on the new geometry";
    // A square crop of full height is 360 wide, and centring it in 640 gives x = (640 − 360) ÷ 2 =
    // 140.
    EXPECT_EQ(h.stats().fullCrop, cv::Rect2d(140, 0, 360, 360));
    EXPECT_EQ(h.sink->last()->buffer.width(), 360);
}

// A frame with a dark face square on a lighter ground; the face source reports the square.
struct LitScene {
    static constexpr int width = 640;
    static constexpr int height = 360;
    const cv::Rect face{300, 150, 40, 40};
    base::PixelBuffer frame;

    LitScene() {
        // Not lit from behind: the whole frame is less than 0.18 brighter than the face.
        cv::Mat bgr(height, width, CV_8UC3, cv::Scalar::all(70));
        // The sub-matrix shares its pixels with the picture, so this paints into it and must come
        // before the conversion. The ground is 30 of 255 levels brighter than the face, about
        // 0.12.
        bgr(face).setTo(cv::Scalar::all(40));
        frame = test::nv12BufferOf(bgr);
    }
    // The face source takes fractions of the frame. The casts matter: in whole numbers 300 / 640
    // would be 0.
    cv::Rect2d faceFraction() const {
        return {double(face.x) / width, double(face.y) / height, double(face.width) / width,
                double(face.height) / height};
    }
};

// The light brightens the face where the output shows it and leaves the far picture alone, also
// when the filter sees only the cropped part of the frame (its origin is not the frame's).
TEST(FramePipelineTest, LightBrightensTheFaceWhereTheOutputShowsIt) {
    struct Case {
        const char* name;
        FramingMode framing;
        cv::Point faceInOutput;  // the face square's centre
        cv::Point far;           // beyond 2.4 × the face size from it
    };
    // The far points keep clear of the light: 2.4 × 40 = 96 pixels in the full frame, where the
    // point lies about 309 away, and 2.4 × 80 = 192 when zoomed in, where it lies about 331 away.
    const Case cases[] = {
        {"full frame", FramingMode::off(), {320, 170}, {40, 40}},
        // crop (160, 90, 320, 180) shown twice as large: face centre (320, 170) → (320, 160)
        {"zoomed in", FramingMode::manual({.zoom = 2, .center = {0.5, 0.5}}), {320, 160},
         {20, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LitScene scene;
        PipelineConfig config = testConfig();
        config.output = {.width = 640, .height = 360, .fps = 30};
        config.framing = c.framing;
        config.light = {.enabled = true, .strength = 1};
        PipelineHarness h(config);
        h.faces->setFaces({scene.faceFraction()});
        // One frame would not do: the face is found only after the first, so the light can follow
        // it only on later ones.
        for (double t = 1; t < 4; t += 0.1)
            h.send(scene.frame, t);
        EXPECT_GT(h.stats().lightEV, 1) << "about 1.5 stops for a face this dark";
        const auto sent = h.sink->last()->buffer;
        const cv::Vec4b face = test::pixelAt(sent, c.faceInOutput.x, c.faceInOutput.y);
        const cv::Vec4b far = test::pixelAt(sent, c.far.x, c.far.y);
        EXPECT_GT(face[1], 60) << "the face at 40 is lifted";
        EXPECT_NEAR(far[1], 70, 2) << "the far ground stays";
    }
}

// The adjustments and the light work on the output picture: the frame as the steps in turn
// change the plain crop at output size, the face where the output shows it (within a level: the
// pipeline runs them in one walk).
TEST(FramePipelineTest, AdjustsAndLightsThePlainCropAtOutputSize) {
    struct Case {
        const char* name;
        FramingMode framing;
        bool light;
    };
    const Case cases[] = {
        {"full frame, light", FramingMode::off(), true},
        {"zoomed in, light", FramingMode::manual({.zoom = 2, .center = {0.45, 0.5}}), true},
        {"zoomed in, adjustments alone", FramingMode::manual({.zoom = 2, .center = {0.5, 0.5}}),
         false},
    };
    // Texture for the sharpening, a darker face for the light (not lit from behind).
    LitScene scene;
    cv::Mat bgr(LitScene::height, LitScene::width, CV_8UC3);
    // Fixed seeds give the same texture on every run. The upper bound is exclusive, so the ground
    // spans 50 to 90 and the face 25 to 55, with the means 70 and 40 of the plain scene.
    cv::RNG(7).fill(bgr, cv::RNG::UNIFORM, 50, 91);
    // A view into the picture and not a copy, so the second fill replaces the ground's texture
    // inside the face square.
    cv::Mat face = bgr(scene.face);
    cv::RNG(8).fill(face, cv::RNG::UNIFORM, 25, 56);
    const base::PixelBuffer frame = test::nv12BufferOf(bgr);
    const ImageAdjustments every{.exposure = 0.3, .warmth = 600, .tint = 10, .contrast = 1.1,
                                 .saturation = 1.15, .sharpness = 0.4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineConfig config = testConfig();
        config.output = {.width = 640, .height = 360, .fps = 30};
        config.framing = c.framing;
        config.light = {.enabled = c.light, .strength = 1};
        config.adjustments = every;
        PipelineHarness h(config);
        h.faces->setFaces({scene.faceFraction()});
        for (double t = 1; t < 3; t += 0.1)
            h.send(frame, t);
        // Read after the last frame, so crop, face and light strength are those of the picture the
        // sink holds; the expected picture is built from these and not from the settings.
        const PipelineStats stats = h.stats();
        ASSERT_TRUE(stats.face);
        if (c.light)
            EXPECT_GT(stats.lightEV, 0.5);

        auto cropper = FrameCropper::create({640, 360, 30}).value();
        const auto plain = cropper.crop(frame, stats.crop).value();
        // The clone gives the expected picture pixels of its own, as the following steps change it
        // in place.
        Image expected{base::matView(plain).clone(), {0, 0}, {640, 360}};
        apply(every, expected);
        if (c.light) {
            // Moves the face from frame pixels to output pixels: take off the crop's origin, then
            // scale. With a crop of (128, 90, 320, 180) the scale is 2, and the face at (300, 150)
            // with size 40 lands at (344, 120) with size 80.
            const double sx = 640 / stats.crop.width, sy = 360 / stats.crop.height;
            const cv::Rect2d seen((stats.face->x - stats.crop.x) * sx,
                                  (stats.face->y - stats.crop.y) * sy, stats.face->width * sx,
                                  stats.face->height * sy);
            // The light comes after the adjustments; the other way round the adjustments would
            // also change what the light added.
            lightFace(expected, seen, stats.lightEV, false);
        }
        // The infinity norm is the largest difference of any channel of any pixel, so one wrong
        // pixel is enough to fail.
        EXPECT_LE(cv::norm(base::matView(h.sink->last()->buffer), expected.pixels, cv::NORM_INF),
                  1);
    }
}

TEST(FramePipelineTest, NeutralSettingsRenderThePlainCropAndAdjustmentsChangeIt) {
    const cv::Mat picture = test::smoothPicture({640, 360});
    const auto frame = test::nv12BufferOf(picture);
    PipelineConfig config = testConfig();
    config.framing = FramingMode::off();
    config.output = {.width = 640, .height = 360, .fps = 30};

    PipelineHarness plain(config);
    plain.send(frame, 1.0);
    auto cropper = FrameCropper::create({640, 360, 30}).value();
    const auto expected = cropper.crop(frame, {0, 0, 640, 360}).value();
    // No tolerance here: neutral settings must leave every byte of the crop as it is.
    EXPECT_EQ(cv::norm(base::matView(plain.sink->last()->buffer), base::matView(expected),
                       cv::NORM_INF),
              0);

    config.adjustments.exposure = 1;
    // A pipeline of its own, so that nothing the first one kept can affect the comparison.
    PipelineHarness brighter(config);
    brighter.send(frame, 1.0);
    EXPECT_GT(cv::mean(base::matView(brighter.sink->last()->buffer))[1],
              cv::mean(base::matView(expected))[1] + 20);
}

TEST(FramePipelineTest, EmptyFramesAreIgnoredAndDropsWithoutReasonCountAsOhneGrund) {
    base::LogCapture capture;
    PipelineHarness h;
    // Calls the pipeline directly on its queue. An empty buffer has no size to build a geometry
    // from, so the missing geometry shows that the frame was dropped at the entrance.
    h.pipeline->queue().sync([&] { h.pipeline->frameArrived(base::PixelBuffer(), 1.0); });
    EXPECT_FALSE(h.read([](const FramePipeline& p) { return p.geometry().has_value(); }));

    const auto frame = greyFrame(640, 360);
    h.send(frame, 1.0);
    h.pipeline->queue().sync([&] {
        h.pipeline->frameDropped("");
        h.pipeline->frameDropped("zu spät");
    });
    h.send(frame, 1.5);
    // The step from 1.0 to 1.5 gives the 500 ms, both by arrival and by timestamp. The line gives
    // the total of the drops first and then the count for each reason, so the two drops appear as
    // 2 and as 1 and 1.
    EXPECT_EQ(countLines(capture, "notice pipeline Bildlücke am Eingang: 500 ms (Zeitstempel "
                                  "500 ms), Bild davor 0 ms in Arbeit, 2 verworfen (ohne Grund "
                                  "1, zu spät 1)"),
              1);
}

TEST(FramePipelineTest, ArrivalTimeStandsInForAMissingPresentationTime) {
    PipelineConfig config = testConfig();
    config.autoAwaySeconds = 1;
    PipelineHarness h(config);
    const auto frame = greyFrame(640, 360);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Host time moves on 0.6 s per frame; frame time follows it, so the user goes away.
    for (int i = 0; i < 4; ++i) {
        // Four steps put the frames at 0.6 to 2.4 s, so the last comes 1.8 s after the first, past
        // the limit of 1 s. Each step stays below the gap that would restart the count.
        h.clock.advance(0.6);
        h.pipeline->queue().sync([&] { h.pipeline->frameArrived(frame, nan); });
        h.settle();
    }
    EXPECT_TRUE(h.read([](const FramePipeline& p) { return p.isAutoAway(); }));
}

TEST(FramePipelineTest, SourcePreviewIsOfferedAtMost15TimesASecond) {
    PipelineHarness h;
    std::vector<double> offered;
    const auto frame = greyFrame(640, 360);
    // Set on the pipeline's queue, where the callback is also used, so that it is not replaced
    // while a frame is being handled.
    h.pipeline->queue().sync([&] {
        h.pipeline->onSourcePreview = [&](const base::PixelBuffer& source, const cv::Rect2d& crop,
                                          const std::optional<cv::Rect2d>&) {
            offered.push_back(h.clock.monotonicSeconds());
            EXPECT_EQ(source.data(), frame.data()) << "the uncropped camera frame";
            EXPECT_EQ(crop, cv::Rect2d(0, 0, 640, 360));
        };
    });
    for (int i = 0; i < 60; ++i)
        h.send(frame, 50 + i / 60.0);
    // The frames cover just under a second. Offering every fourth gives 15 previews; where
    // rounding makes four steps fall just short of 1/15 s, the fifth is taken and 12 remain, so
    // the lower bound leaves room for that.
    ASSERT_GE(offered.size(), 10u);
    EXPECT_LE(offered.size(), 16u);
    for (std::size_t i = 1; i < offered.size(); ++i)
        EXPECT_GE(offered[i] - offered[i - 1], 1.0 / 15 - 1e-9);
}

}  // namespace
}  // namespace tessora
