// What one 1920 × 1080 NV12 camera frame costs through the frame pipeline to a 1280 × 720 BGRA
// output, output stage and sink included, on one thread; and one detection step. The face comes
// from an injected source (200 px, on the player's head) so that the frame figures leave out the
// search, and after warming up the frame time stands still so that no detection is scheduled:
// BM_DetectFaces measures that step on its own. The figures with goals close the output as ZIEL
// lines.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "../../tests/CameraFraming/SampleFrames.h"
#include "CameraFraming/FaceBoxDetector.h"
#include "NorvKamera/camera/FaceDetection.h"
#include "NorvKamera/camera/FramePipeline.h"
#include "KernelChoice.h"
#include "../Median.h"

namespace {

using namespace tessora;

constexpr int sourceWidth = 1920;
constexpr int sourceHeight = 1080;
constexpr double faceSide = 200;
// The centre of the player's head in the sample photo, as fractions of its size.
constexpr double headX = 235.0 / 548;
constexpr double headY = 96.5 / 342;

class FixedFace final : public FaceRectangleSource {
public:
    std::vector<FoundRectangle> faces(DetectionPicture&) override {
        const double w = faceSide / sourceWidth;
        const double h = faceSide / sourceHeight;
        // Bottom-left fractions, as a rectangle source reports them.
        return {{{headX - w / 2, 1 - headY - h / 2, w, h}, 1.0f}};
    }
    std::vector<FoundRectangle> upperBodies(DetectionPicture&) override { return {}; }
};

// Takes every frame, like a virtual camera with a reader that keeps up.
class AcceptingSink final : public FrameSink {
public:
    bool isRunning() const override { return true; }
    bool enqueue(SampleBuffer) override { return true; }
};

struct Variant {
    bool automatic;
    bool filters;
};

// As the benchmark cases are named.
std::string nameOf(Variant variant) {
    return std::string(variant.automatic ? "auto" : "off") +
           (variant.filters ? "_filters" : "_plain");
}

// Milliseconds per frame of each run of a variant; those with goals run three times, and the
// goal is met by the median, so one run slowed down by the rest of a shared machine counts once.
std::map<std::string, std::vector<double>> frameTimes;

PipelineConfig configFor(Variant variant) {
    PipelineConfig config;
    config.output = {.width = 1280, .height = 720, .fps = 30};
    config.framing =
        variant.automatic ? FramingMode::automatic(ZoomLevel::normal) : FramingMode::off();
    config.light = {.enabled = variant.filters, .strength = 1};
    if (variant.filters) {
        config.adjustments = {.exposure = 0.3,
                              .warmth = 600,
                              .tint = 10,
                              .contrast = 1.1,
                              .saturation = 1.15,
                              .sharpness = 0.4};
    }
    return config;
}

// The sample photo as a camera frame, on one thread; none (and the benchmark skipped) without it.
std::optional<base::PixelBuffer> cameraFrame(benchmark::State& state) {
    cv::setNumThreads(1);
    const cv::Mat picture = sample::photo({sourceWidth, sourceHeight});
    if (picture.empty()) {
        state.SkipWithError("the sample photo is missing: scripts/setup installs opencv-doc");
        return std::nullopt;
    }
    return sample::nv12Frame(picture);
}

void BM_PipelineFrame(benchmark::State& state, Variant variant) {
    const auto made = cameraFrame(state);
    if (!made)
        return;
    const base::PixelBuffer& frame = *made;
    FramePipeline::Options options;
    options.detector = std::make_unique<FaceBoxDetector>(std::make_unique<FixedFace>());
    auto pipeline = FramePipeline::create(std::move(options));
    pipeline->setConfig(configFor(variant));
    pipeline->setSink(std::make_shared<AcceptingSink>());
    const auto send = [&](double frameTime) {
        pipeline->queue().sync([&] { pipeline->frameArrived(frame, frameTime); });
    };

    // Three seconds of frames: the framer snaps to the face, the light settles.
    double frameTime = 100;
    for (int i = 0; i < 90; ++i, frameTime += 1.0 / 30) {
        send(frameTime);
        pipeline->detectQueue().sync([] {});
    }
    pipeline->queue().sync([] {});

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        send(frameTime);
    const std::chrono::duration<double, std::milli> spent =
        std::chrono::steady_clock::now() - start;
    if (state.iterations() > 0)
        frameTimes[nameOf(variant)].push_back(spent.count() /
                                              static_cast<double>(state.iterations()));

    PipelineStats stats;
    pipeline->queue().sync([&] { stats = pipeline->stats(); });
    state.counters["lightEV"] = stats.lightEV;
    state.counters["tracking"] = stats.tracking ? 1 : 0;
    state.counters["cropHeight"] = stats.crop.height;
    state.counters["sent"] = static_cast<double>(stats.sentToSink);
}
BENCHMARK_CAPTURE(BM_PipelineFrame, auto_filters, Variant{true, true})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3);
BENCHMARK_CAPTURE(BM_PipelineFrame, auto_plain, Variant{true, false})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3);
BENCHMARK_CAPTURE(BM_PipelineFrame, off_plain, Variant{false, false})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PipelineFrame, off_filters, Variant{false, true})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3);

// The detection step of the detect queue with the program's searches (the face model, the
// upper-body cascade where it finds no face): the search, and the luma of up to four faces and
// of the frame.
void BM_DetectFaces(benchmark::State& state) {
    const auto made = cameraFrame(state);
    if (!made)
        return;
    const base::PixelBuffer& frame = *made;
    FaceBoxDetector detector;
    const LumaMeter meter;
    std::size_t faces = 0;
    for (auto _ : state) {
        const FaceDetection detection = FaceDetection::run(detector, meter, frame, 0);
        faces = detection.faceLumas.size();
        benchmark::DoNotOptimize(faces);
    }
    state.counters["measuredFaces"] = static_cast<double>(faces);
}
BENCHMARK(BM_DetectFaces)->Unit(benchmark::kMillisecond);

struct Goal {
    const char* variant;
    const char* figure;
    double milliseconds;
};

const Goal goals[] = {
    {"auto_plain", "Bildpipeline 1080p→720p, Framing an, ohne Anpassungen", 3},
    {"auto_filters", "Bildpipeline 1080p→720p, Licht und sechs Anpassungen, Framing an", 4},
    {"off_filters", "Bildpipeline 1080p→720p, Licht und sechs Anpassungen, Framing aus", 4},
};

// Chooses the kernels at start; prints which ran and the ZIEL lines when the program ends, after
// the benchmark's own output.
struct GoalLines {
    GoalLines() { bench::chooseFilterKernels(); }
    ~GoalLines() {
        if (!frameTimes.empty()) {
            std::printf("\n");
            bench::printKernels();
        }
        for (const Goal& goal : goals) {
            const auto measured = frameTimes.find(goal.variant);
            if (measured == frameTimes.end() || measured->second.empty())
                continue;
            const double ms = bench::medianOf(measured->second);
            std::printf("ZIEL %s: %.2f ms (Ziel ≤ %.0f ms) %s\n", goal.figure, ms,
                        goal.milliseconds, ms <= goal.milliseconds ? "erreicht" : "verfehlt");
        }
    }
} goalLines;

}  // namespace
