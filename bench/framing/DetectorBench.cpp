// What one face detection costs on the detect queue: a 1920 × 1080 NV12 camera frame, one
// thread. The sample photo has a face, so only the face search runs; the flat frame shows the
// path where the upper-body search follows.
#include <benchmark/benchmark.h>

#include <opencv2/core/utility.hpp>

#include "../../tests/CameraFraming/SampleFrames.h"
#include "CameraFraming/FaceBoxDetector.h"

namespace {

using namespace tessora;

void detectOn(benchmark::State& state, const cv::Mat& picture) {
    cv::setNumThreads(1);
    if (picture.empty()) {
        state.SkipWithError("the sample photo is missing: scripts/setup installs opencv-doc");
        return;
    }
    const base::PixelBuffer frame = sample::nv12Frame(picture);
    FaceBoxDetector detector;
    std::size_t boxes = 0;
    for (auto _ : state) {
        boxes = detector.detect(frame).size();
        benchmark::DoNotOptimize(boxes);
    }
    state.counters["boxes"] = static_cast<double>(boxes);
}

void DetectFacesInSamplePhoto(benchmark::State& state) {
    detectOn(state, sample::photo({1920, 1080}));
}
BENCHMARK(DetectFacesInSamplePhoto)->Unit(benchmark::kMillisecond);

void DetectInFlatFrame(benchmark::State& state) {
    detectOn(state, cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(128, 128, 128)));
}
BENCHMARK(DetectInFlatFrame)->Unit(benchmark::kMillisecond);

}  // namespace
