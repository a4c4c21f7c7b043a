// What cutting one camera frame into the output costs: a 1920×1080 NV12 frame to 1280×720 BGRA,
// the whole frame and a face crop, bare and with every picture filter on (on the output picture,
// as the frame pipeline runs them). One thread, in ms.
// The figure with a goal closes the output as a ZIEL line.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "CameraFraming/FrameCropper.h"
#include "CameraFraming/FramingGeometry.h"
#include "NorvKamera/camera/ImageAdjustmentsFilter.h"
#include "NorvKamera/camera/LightController.h"
#include "base/PixelBufferViews.h"
#include "../Median.h"
#include "../pipeline/KernelChoice.h"

namespace {

using namespace tessora;

// Gradients in luma and chroma; the cost does not depend on what the picture shows.
base::PixelBuffer cameraFrame() {
    auto frame = base::PixelBuffer::create(base::PixelFormat::nv12, 1920, 1080).value();
    cv::Mat luma = base::matView(frame, 0);
    cv::Mat chroma = base::matView(frame, 1);
    for (int y = 0; y < luma.rows; ++y) {
        for (int x = 0; x < luma.cols; ++x)
            luma.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(16 + (x + y) % 220);
    }
    for (int y = 0; y < chroma.rows; ++y) {
        for (int x = 0; x < chroma.cols; ++x)
            chroma.at<cv::Vec2b>(y, x) = {static_cast<std::uint8_t>(64 + x % 128),
                                          static_cast<std::uint8_t>(64 + y % 128)};
    }
    return frame;
}

cv::Rect2d cropOf(bool face) {
    const auto geometry = FramingGeometry::make({1920, 1080}, OutputFormat::hd720.aspect()).value();
    // A face of 120 px a little left of the middle, framed at the normal zoom.
    return face ? geometry.desiredCrop({840, 340, 120, 120}, ZoomLevel::normal)
                : geometry.fullCrop();
}

ImageFilter everyFilter() {
    const ImageAdjustments adjustments{.exposure = 0.3, .warmth = 800, .tint = 10,
                                       .contrast = 1.1, .saturation = 1.2, .sharpness = 0.5};
    return [adjustments](Image& image) {
        apply(adjustments, image, LightController::rows(0.8));
    };
}

// Milliseconds per crop of each run of the whole frame with every filter, which has a goal: it
// runs three times and the median counts, so one run slowed down by the rest of a shared machine
// counts once.
constexpr double everyFilterGoal = 4;
std::vector<double> everyFilterTimes;

void Crop(benchmark::State& state, bool face, bool filtered) {
    cv::setNumThreads(1);
    auto cropper = FrameCropper::create(OutputFormat::hd720).value();
    const base::PixelBuffer frame = cameraFrame();
    const cv::Rect2d crop = cropOf(face);
    const ImageFilter filter = filtered ? everyFilter() : ImageFilter();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto output = cropper.crop(frame, crop, {}, filter);
        benchmark::DoNotOptimize(output);
    }
    const std::chrono::duration<double, std::milli> spent =
        std::chrono::steady_clock::now() - start;
    if (!face && filtered && state.iterations() > 0)
        everyFilterTimes.push_back(spent.count() / static_cast<double>(state.iterations()));
}
BENCHMARK_CAPTURE(Crop, full, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Crop, face, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Crop, full_every_filter, false, true)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3);
BENCHMARK_CAPTURE(Crop, face_every_filter, true, true)->Unit(benchmark::kMillisecond);

// Chooses the kernels at start; prints which ran and the ZIEL line when the program ends, after
// the benchmark's own output.
struct GoalLine {
    GoalLine() { bench::chooseFilterKernels(); }
    ~GoalLine() {
        if (everyFilterTimes.empty())
            return;
        std::printf("\n");
        bench::printKernels();
        const double ms = bench::medianOf(everyFilterTimes);
        std::printf("ZIEL framing_bench Crop/full_every_filter: %.2f ms (Ziel ≤ %.0f ms) %s\n",
                    ms, everyFilterGoal, ms <= everyFilterGoal ? "erreicht" : "verfehlt");
    }
} goalLine;

}  // namespace
