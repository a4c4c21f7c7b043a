// The figure path: with a figure session set, the figure's frames go out instead of the camera's.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/camera/pipeline/PipelineHarness.h"

namespace tessora {
namespace {

using test::greyFrame;
using test::PipelineHarness;
using test::testConfig;

// Keeps what it was given; the test renders when it likes through the kept completion.
struct FakeFigure final : FigureSession {
    bool ready = true;
    bool tracking = true;
    int resets = 0;
    // Keeps each submission in order, empty optionals included, so a test can check both how often
    // the pipeline submitted and what it handed over.
    std::vector<std::optional<base::PixelBuffer>> submitted;
    // Holds only the completion of the latest submit; the next submit overwrites it, so a test
    // that needs an earlier one must copy it out first.
    std::function<void(base::PixelBuffer)> completion;

    bool isReady() const override { return ready; }
    bool wantsTracking(double) override { return tracking; }
    void resetTracking() override { ++resets; }
    void submit(std::optional<base::PixelBuffer> frame,
                std::function<void(base::PixelBuffer)> done) override {
        submitted.push_back(std::move(frame));
        completion = std::move(done);
    }
};

// One solid green, so a single pixel in the sent picture tells a figure frame from a grey camera
// frame.
base::PixelBuffer figureFrame(int width, int height) {
    auto frame = base::PixelBuffer::create(base::PixelFormat::bgra, width, height).value();
    base::matView(frame).setTo(cv::Scalar(20, 200, 20, 255));
    return frame;
}

TEST(FigurePathTest, FigureFramesAreScaledToTheOutputAndSentAsAI) {
    PipelineHarness h;
    auto figure = std::make_shared<FakeFigure>();
    h.pipeline->setFigure(figure);
    h.send(greyFrame(640, 360), 1.0);
    const auto submitted = h.read([&](const FramePipeline&) { return figure->submitted; });
    ASSERT_EQ(submitted.size(), 1u);
    ASSERT_TRUE(submitted.front());
    EXPECT_EQ(submitted.front()->width(), 320) << "the full crop at the output size";
    const PipelineStats stats = h.stats();
    EXPECT_TRUE(stats.figure);
    EXPECT_FALSE(stats.tracking);
    EXPECT_EQ(stats.crop, cv::Rect2d(0, 0, 640, 360));
    EXPECT_EQ(h.sink->accepted(), 0) << "nothing until the figure rendered";
    EXPECT_EQ(h.faces->searchCount(), 0) << "no face detection on the figure path";

    const auto completion = h.read([&](const FramePipeline&) { return figure->completion; });
    // At 160 × 90 the rendered frame has half the output's width and height, so the pipeline has
    // to enlarge it. The settle that follows lets that work end before the sink is read.
    completion(figureFrame(160, 90));
    h.settle();
    ASSERT_EQ(h.sink->accepted(), 1);
    const auto sent = h.sink->last()->buffer;
    EXPECT_EQ(sent.width(), 320);
    EXPECT_EQ(test::pixelAt(sent, 160, 90), cv::Vec4b(20, 200, 20, 255));
    EXPECT_TRUE(h.read([](const FramePipeline& p) { return p.lastLive().has_value(); }));
}

TEST(FigurePathTest, ANotReadySessionOnlyCountsTheRateAndAReplacedOneIsIgnored) {
    PipelineHarness h;
    auto first = std::make_shared<FakeFigure>();
    first->ready = false;
    h.pipeline->setFigure(first);
    h.send(greyFrame(640, 360), 1.0);
    EXPECT_DOUBLE_EQ(h.stats().fps, 1);
    EXPECT_EQ(h.sink->accepted(), 0);

    // Calling an empty std::function throws, so this test also needs the pipeline to submit,
    // completion included, to a session that is not ready.
    const auto stale = h.read([&](const FramePipeline&) { return first->completion; });
    // The replacement has to come before the old completion runs. The late frame already has the
    // output's size, so its size gives no reason to hold it back.
    h.pipeline->setFigure(std::make_shared<FakeFigure>());
    stale(figureFrame(320, 180));
    h.settle();
    EXPECT_EQ(h.sink->accepted(), 0) << "a frame of a session that is no longer the pipeline's";
}

TEST(FigurePathTest, ATimeGapResetsTheFigureTracking) {
    PipelineHarness h;
    auto figure = std::make_shared<FakeFigure>();
    h.pipeline->setFigure(figure);
    const auto frame = greyFrame(640, 360);
    h.send(frame, 1.0);
    h.send(frame, 1.5);
    h.send(frame, 3.0);
    // The step from 1.0 to 1.5 is no gap and the 1.5 s step to 3.0 is one; the other reset belongs
    // to the start of the session.
    EXPECT_EQ(h.read([&](const FramePipeline&) { return figure->resets; }), 2);
}

}  // namespace
}  // namespace tessora
