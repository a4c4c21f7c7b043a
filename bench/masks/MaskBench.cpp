// What a camera mask costs on the frame pipeline's queue, on one core: the areas over the region
// of a 1280 × 720 crop of a 1920 × 1080 frame (blurred edges, two areas, a brush), a 1280 × 720
// circle with a blur fill, one 1280 × 720 NV12 frame through the pipeline with that mask against
// one without it, and one bake at 960 × 540. The two per-frame steps together aim at ≤ 3 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "../../tests/CameraFraming/SampleFrames.h"
#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/masks/MaskRenderer.h"

namespace {

using namespace tessora;

// Milliseconds per call of the two per-frame steps, from their last runs.
double areasMs = 0;
double shapeMs = 0;

// Times `step` alone, without the copy that restores its input.
template <class Step>
double timedMs(const Step& step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The per-frame goal as a ZIEL line when the program ends, after the benchmark's own output.
struct GoalLine {
    ~GoalLine() {
        if (areasMs == 0 || shapeMs == 0)
            return;
        const double ms = areasMs + shapeMs;
        std::printf("ZIEL Maske je Bild (BM_ApplyAreas + BM_ApplyShape): %.2f ms (Ziel ≤ 3 ms) "
                    "%s\n",
                    ms, ms <= 3 ? "erreicht" : "verfehlt");
    }
} goalLine;

// Blurred narrow edges, a gradient rectangle, a colour oval and one painted stroke.
CameraMask benchMask() {
    CameraMask mask = CameraMask{}.applyPreset(MaskPreset::narrowEdges);
    MaskArea rectangle;
    rectangle.rect = {.origin = {0.6, 0.15}, .width = 0.2, .height = 0.25};
    rectangle.fill = {.kind = MaskFill::Kind::gradient, .color = MaskColor::blue, .feather = 0.02};
    MaskArea oval;
    oval.kind = MaskArea::Kind::oval;
    oval.rect = {.origin = {0.2, 0.6}, .width = 0.15, .height = 0.2};
    oval.fill = {.kind = MaskFill::Kind::color, .color = MaskColor::wood, .feather = 0.01};
    mask.areas = {rectangle, oval};
    mask.brush.strokes = {
        {.width = 0.02, .erase = false, .points = {{0.3, 0.3}, {0.4, 0.35}, {0.5, 0.3}}}};
    mask.brush.fill = {.kind = MaskFill::Kind::blur, .color = MaskColor::night, .feather = 0.01};
    return mask;
}

Image photoImage(cv::Size size) {
    Image image;
    const cv::Mat picture = sample::photo(size);
    if (!picture.empty())
        cv::cvtColor(picture, image.pixels, cv::COLOR_BGR2BGRA);
    image.extent = size;
    return image;
}

void BM_ApplyAreas(benchmark::State& state) {
    cv::setNumThreads(1);
    const Image frame = photoImage({1920, 1080});
    if (frame.pixels.empty()) {
        state.SkipWithError("the sample photo is missing: scripts/setup installs opencv-doc");
        return;
    }
    // The crop plus the margin the cropper converts.
    const cv::Rect region(300, 170, 1320, 740);
    const CameraMask mask = benchMask();
    MaskRenderer renderer;
    Image image{
        .pixels = frame.pixels(region).clone(), .origin = region.tl(), .extent = frame.extent};
    renderer.applyAreas(image, mask, 1920, 1080);
    double spent = 0;
    for (auto _ : state) {
        state.PauseTiming();
        frame.pixels(region).copyTo(image.pixels);
        state.ResumeTiming();
        spent += timedMs([&] { renderer.applyAreas(image, mask, 1920, 1080); });
        benchmark::DoNotOptimize(image.pixels.data);
    }
    if (state.iterations() > 0)
        areasMs = spent / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ApplyAreas)->Unit(benchmark::kMillisecond);

void BM_ApplyShape(benchmark::State& state) {
    cv::setNumThreads(1);
    const Image frame = photoImage({1280, 720});
    if (frame.pixels.empty()) {
        state.SkipWithError("the sample photo is missing: scripts/setup installs opencv-doc");
        return;
    }
    const CameraMask mask = CameraMask{}.applyPreset(MaskPreset::circle);
    MaskRenderer renderer;
    Image image{.pixels = frame.pixels.clone(), .origin = {}, .extent = frame.extent};
    renderer.applyShape(image, mask, 1280, 720);
    double spent = 0;
    for (auto _ : state) {
        state.PauseTiming();
        frame.pixels.copyTo(image.pixels);
        state.ResumeTiming();
        spent += timedMs([&] { renderer.applyShape(image, mask, 1280, 720); });
        benchmark::DoNotOptimize(image.pixels.data);
    }
    if (state.iterations() > 0)
        shapeMs = spent / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ApplyShape)->Unit(benchmark::kMillisecond);

class AcceptingSink final : public FrameSink {
public:
    bool isRunning() const override { return true; }
    bool enqueue(SampleBuffer) override { return true; }
};

// Milliseconds per frame through the pipeline, after a second of warming up.
double pipelineFrameMs(benchmark::State* state, const base::PixelBuffer& frame,
                       const CameraMask& mask, int frames) {
    auto pipeline = FramePipeline::create();
    PipelineConfig config;
    config.output = {.width = 1280, .height = 720, .fps = 30};
    config.framing = FramingMode::off();
    config.mask = mask;
    pipeline->setConfig(config);
    pipeline->setSink(std::make_shared<AcceptingSink>());
    double frameTime = 100;
    const auto send = [&] {
        pipeline->queue().sync([&] { pipeline->frameArrived(frame, frameTime); });
        frameTime += 1.0 / 30;
    };
    for (int i = 0; i < 30; ++i)
        send();
    const auto start = std::chrono::steady_clock::now();
    int sent = 0;
    if (state != nullptr) {
        for (auto _ : *state) {
            send();
            ++sent;
        }
    } else {
        for (; sent < frames; ++sent)
            send();
    }
    const std::chrono::duration<double, std::milli> spent =
        std::chrono::steady_clock::now() - start;
    return sent > 0 ? spent.count() / sent : 0;
}

void BM_PipelineFrame_masks(benchmark::State& state) {
    cv::setNumThreads(1);
    const cv::Mat picture = sample::photo({1280, 720});
    if (picture.empty()) {
        state.SkipWithError("the sample photo is missing: scripts/setup installs opencv-doc");
        return;
    }
    const base::PixelBuffer frame = sample::nv12Frame(picture);
    const double plain = pipelineFrameMs(nullptr, frame, CameraMask{}, 60);
    CameraMask mask = benchMask();
    mask.shape = CameraMask{}.applyPreset(MaskPreset::circle).shape;
    const double masked = pipelineFrameMs(&state, frame, mask, 0);
    state.counters["ratio_to_plain"] = plain > 0 ? masked / plain : 0;
}
BENCHMARK(BM_PipelineFrame_masks)
    ->Name("BM_PipelineFrame/720p_masks")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Bake(benchmark::State& state) {
    const CameraMask mask = benchMask();
    for (auto _ : state) {
        auto layers = MaskRenderer::bakeLayers(mask, 1920, 1080);
        benchmark::DoNotOptimize(layers.data());
    }
}
BENCHMARK(BM_Bake)->Name("BM_Bake/960x540")->Unit(benchmark::kMillisecond);

}  // namespace
