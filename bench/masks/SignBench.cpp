// What an away frame costs when the pipeline's cache misses (a new mode, sign or format): the
// camera picture blurred and darkened, the sign's lines laid out and drawn with their shadow,
// at 1280 × 720 on one core.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <QGuiApplication>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "../../tests/CameraFraming/SampleFrames.h"
#include "NorvKamera/masks/PrivacyRenderer.h"

namespace {

using namespace tessora;

// The sign's fonts need a GUI application, without a screen.
void guiApplication() {
    static const auto* application = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "masks_bench";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    (void)application;
}

void BM_SignFrame(benchmark::State& state) {
    guiApplication();
    cv::setNumThreads(1);
    const cv::Size size(1280, 720);
    Image camera{{}, {0, 0}, size};
    cv::cvtColor(sample::photo(size), camera.pixels, cv::COLOR_BGR2BGRA);
    AwaySign::Face face;
    face.symbol = "\u2615\uFE0F";
    face.title = "Bin Kaffee holen";
    face.detail = "Gleich wieder da";
    face.returnMinutes = 5;
    PrivacyRenderer renderer;
    for (auto _ : state) {
        auto frame = renderer.composeSignFrame(face, 1'700'000'000, camera, size.width,
                                               size.height);
        if (!frame) {
            state.SkipWithError("kein Bildpuffer");
            break;
        }
        benchmark::DoNotOptimize(frame->data());
    }
}
BENCHMARK(BM_SignFrame)->Name("BM_SignFrame/1280x720")->Unit(benchmark::kMillisecond);

}  // namespace
