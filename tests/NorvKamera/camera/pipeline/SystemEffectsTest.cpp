// The camera effects watch and the crop's widening while an effect runs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NorvKamera/camera/EffectWidening.h"
#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/camera/SystemEffectsWatch.h"
#include "NorvKamera/camera/pipeline/PipelineHarness.h"
#include "base/Log.h"

namespace tessora {
namespace {

using test::greyFrame;
using test::PipelineHarness;
using test::testConfig;

// One scripted life of a watch: each step reports a list (or switches the camera) and expects
// exactly these reports and log lines.
TEST(SystemEffectsWatchTest, ReportsANewEffectOnceAndTheEndOfTheLast) {
    struct Step {
        const char* name;
        // When this is empty the step calls watch() with the camera instead; a camera that is
        // empty too means that the camera stopped.
        std::optional<std::vector<std::string>> update;  // none: watch() below instead
        std::optional<std::string> camera;
        std::vector<bool> reports;
        std::vector<std::string> log;
    };
    // An entry counts as new by its whole text, so balloons@20 is reported although balloons@14
    // ran just before, while the log shows only the part before the @. An effect that ends while
    // another goes on is not reported. A stopping camera reports the end without a log line, and a
    // second stop reports nothing.
    const Step steps[] = {
        {"a camera with no effect running", std::nullopt, "usb-cam", {}, {}},
        {"an empty list after an empty list", std::vector<std::string>{}, {}, {}, {}},
        {"an effect starts",
         std::vector<std::string>{"hearts@12.5"},
         {},
         {true},
         {"notice effects System-Effekt läuft: hearts"}},
        {"the same list again", std::vector<std::string>{"hearts@12.5"}, {}, {}, {}},
        {"a second effect joins",
         std::vector<std::string>{"hearts@12.5", "balloons@14"},
         {},
         {true},
         {"notice effects System-Effekt läuft: hearts,balloons"}},
        {"one of them ends", std::vector<std::string>{"balloons@14"}, {}, {}, {}},
        {"the same effect starts again",
         std::vector<std::string>{"balloons@20"},
         {},
         {true},
         {"notice effects System-Effekt läuft: balloons"}},
        {"all effects end",
         std::vector<std::string>{},
         {},
         {false},
         {"notice effects System-Effekt vorbei"}},
        {"and stay ended", std::vector<std::string>{}, {}, {}, {}},
        {"another effect", std::vector<std::string>{"rain@31"}, {}, {true},
         {"notice effects System-Effekt läuft: rain"}},
        {"the camera stops during it", std::nullopt, std::nullopt, {false}, {}},
        {"and stops again", std::nullopt, std::nullopt, {}, {}},
    };
    // One watch lives through all steps, so each step starts from the list the step before left
    // behind; their order matters.
    SystemEffectsWatch watch;
    std::vector<bool> reports;
    watch.onRunningChange = [&](bool running) { reports.push_back(running); };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // A capture of its own for each step, so lines logged earlier do not count again.
        base::LogCapture capture;
        reports.clear();
        if (step.update)
            watch.update(*step.update);
        else
            watch.watch(step.camera);
        EXPECT_EQ(reports, step.reports);
        EXPECT_EQ(capture.lines(), step.log);
        EXPECT_FALSE(watch.supported()) << "no camera format carries the system's effects";
    }
}

TEST(SystemEffectsWatchTest, ANewCameraEndsTheOldOnesEffects) {
    SystemEffectsWatch watch;
    std::vector<bool> reports;
    watch.onRunningChange = [&](bool running) { reports.push_back(running); };
    watch.watch("first");
    watch.update({"confetti@3"});
    // The old camera's effect has not ended by itself; the change of camera alone must report
    // false.
    watch.watch("second");
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
    watch.update({"confetti@3"});
    EXPECT_EQ(reports, (std::vector<bool>{true, false, true}))
        << "the list was emptied, so the same entry is new again";
}

// Frames 40 ms apart on host time, with the pipeline already running before the report.
TEST(EffectWideningTest, WidensWithinEightFramesAndNarrowsWithinFifteen) {
    EffectWidening widening;
    double t = 100;
    // The first call just notes the time, so the first step below measures a full 0.04 s.
    widening.advance(t);
    widening.runningSince = t;
    for (int frame = 1; frame <= 8; ++frame) {
        // Widening takes 0.3 s: seven frames make 0.28 s and a blend of about 0.93, the eighth
        // reaches 0.32 s and is held at 1.
        t += 0.04;
        const double blend = widening.advance(t);
        if (frame < 8)
            EXPECT_LT(blend, 1) << frame;
        else
            EXPECT_EQ(blend, 1) << "0.32 s";
    }
    // Without a report the same calls run the blend back, at half the speed: 0.6 s from 1 to 0.
    widening.runningSince.reset();
    for (int frame = 1; frame <= 15; ++frame) {
        t += 0.04;
        const double blend = widening.advance(t);
        if (frame < 15)
            EXPECT_GT(blend, 1e-9) << frame;
        else
            EXPECT_NEAR(blend, 0, 1e-9) << "0.6 s";
    }
    // Fifteen steps may leave a rounding remainder, hence the tolerance above; one more frame
    // brings the blend to exactly 0.
    t += 0.04;
    EXPECT_EQ(widening.advance(t), 0);
}

TEST(EffectWideningTest, StepsBetweenFramesAreBoundedAndAReportExpires) {
    struct Case {
        const char* name;
        EffectWidening before;
        double t;
        double blend;
        bool stillRunning;
    };
    // The starting state lists the blend, the time of the report and the time of the last frame. A
    // step is held between 0 and 0.1 s: a 2 s pause moves the blend by 0.1 / 0.3. At exactly 8 s
    // the report still holds and 0.03 s adds 0.1; at 8.06 s it is dropped and the same call
    // already narrows, 0.06 / 0.6 = 0.1 down to 0.9.
    const Case cases[] = {
        {"the first frame moves nothing", {0.5, 10.0, std::nullopt}, 10.04, 0.5, true},
        {"a pause of 2 s counts as 0.1 s", {0, 10.0, 10.0}, 12.0, 0.1 / 0.3, true},
        {"time running backwards counts as 0", {0.5, 10.0, 11.0}, 10.5, 0.5, true},
        {"a pause while narrowing counts as 0.1 s too", {1, std::nullopt, 10.0}, 12.0,
         1 - 0.1 / 0.6, false},
        {"8 s after the report it still widens", {0.5, 10.0, 17.97}, 18.0, 0.6, true},
        {"after more than 8 s the report is dropped", {1, 10.0, 18.0}, 18.06, 0.9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectWidening widening = c.before;
        EXPECT_NEAR(widening.advance(c.t), c.blend, 1e-9);
        EXPECT_EQ(widening.runningSince.has_value(), c.stillRunning);
        // The time is taken over even when it ran backwards, so the next step is measured from the
        // new time.
        EXPECT_EQ(widening.last, c.t);
    }
}

TEST(EffectWideningTest, MovesTheCropAlongAnSCurveTowardTheFullFrame) {
    const cv::Rect2d crop(100, 50, 200, 100);
    const cv::Rect2d full(0, 0, 600, 300);
    struct Case {
        double blend;
        double share;  // of the way from crop to full frame
    };
    // The share is 3b² - 2b³ with the blend b held between 0 and 1: for 0.25 that is 0.1875 -
    // 0.03125 = 0.15625. Blends of -1 and 3 give the crop and the full frame.
    for (const Case& c : {Case{0, 0}, Case{-1, 0}, Case{0.25, 0.15625}, Case{0.5, 0.5},
                          Case{1, 1}, Case{3, 1}}) {
        SCOPED_TRACE(c.blend);
        const cv::Rect2d widened = EffectWidening::widen(crop, full, c.blend);
        // All four values move by the same share, so at one half the crop is (50, 25, 400, 200).
        EXPECT_DOUBLE_EQ(widened.x, 100 - 100 * c.share);
        EXPECT_DOUBLE_EQ(widened.y, 50 - 50 * c.share);
        EXPECT_DOUBLE_EQ(widened.width, 200 + 400 * c.share);
        EXPECT_DOUBLE_EQ(widened.height, 100 + 200 * c.share);
    }
}

TEST(EffectWideningTest, AnEffectReportWidensThePipelinesCropAndItsEndNarrowsIt) {
    PipelineConfig config = testConfig();
    // Zooming in makes the framed crop smaller than the full one; otherwise there would be nothing
    // to widen.
    config.framing = FramingMode::manual(ManualFrame{.zoom = 2});
    PipelineHarness h(config);
    const auto frame = greyFrame(640, 360);
    double t = 1.0;
    // Sent before the report, so the widening already has a frame time to measure its first step
    // from.
    h.send(frame, t);
    const PipelineStats framed = h.stats();
    ASSERT_NE(framed.framedCrop, framed.fullCrop);
    EXPECT_FALSE(framed.systemEffect);

    h.pipeline->setSystemEffect(true);
    // Eight steps of 0.04 s make 0.32 s, just over the 0.3 s needed to reach the full frame.
    for (int i = 0; i < 8; ++i)
        h.send(frame, t += 0.04);
    PipelineStats stats = h.stats();
    EXPECT_TRUE(stats.systemEffect);
    EXPECT_NEAR(stats.crop.x, stats.fullCrop.x, 1e-9);
    EXPECT_NEAR(stats.crop.y, stats.fullCrop.y, 1e-9);
    EXPECT_NEAR(stats.crop.width, stats.fullCrop.width, 1e-9);
    EXPECT_NEAR(stats.crop.height, stats.fullCrop.height, 1e-9);
    // Widening applies to the crop in use, so the framing can be returned to afterwards.
    EXPECT_EQ(stats.framedCrop, framed.framedCrop) << "the framing itself is untouched";

    h.pipeline->setSystemEffect(false);
    // One frame more than the fifteen that 0.6 s takes, so the blend is exactly 0 and the crop can
    // be compared without a tolerance.
    for (int i = 0; i < 16; ++i)
        h.send(frame, t += 0.04);
    stats = h.stats();
    EXPECT_FALSE(stats.systemEffect);
    EXPECT_EQ(stats.crop, framed.framedCrop);
}

}  // namespace
}  // namespace tessora
