// The live mirror's cost per frame, in ms: FrameView's enqueue (BGRA scaled into the mirror's box
// on black with rounded corners, on the post queue, one core), the main thread's texture step,
// and one paint of the crop editor's overlay. The two mirror figures with goals close the output
// as ZIEL lines.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSGTexture>

#include "NorvKamera/camera/CropOverlay.h"
#include "NorvKamera/camera/FrameView.h"
#include "NorvKamera/camera/PreviewHub.h"
#include "NorvKamera/camera/PreviewLayer.h"
#include "base/HostClock.h"
#include "base/MainQueue.h"
#include "base/PixelBuffer.h"

namespace tessora {
namespace {

constexpr double enqueueGoalMs = 2;
constexpr double textureGoalMs = 0.3;
constexpr double mirrorRadius = 10;

// A camera-like frame: a smooth gradient with some detail, so that scaling does real work.
base::PixelBuffer cameraFrame(int width, int height) {
    auto frame = *base::PixelBuffer::create(base::PixelFormat::bgra, width, height);
    for (int y = 0; y < height; ++y) {
        auto* row = frame.data() + static_cast<std::size_t>(y) * frame.stride();
        for (int x = 0; x < width; ++x) {
            row[4 * x + 0] = static_cast<std::uint8_t>((x * 255) / width);
            row[4 * x + 1] = static_cast<std::uint8_t>((y * 255) / height);
            row[4 * x + 2] = static_cast<std::uint8_t>(((x ^ y) & 0x3f) * 4);
            row[4 * x + 3] = 255;
        }
    }
    return frame;
}

std::map<std::string, double>& figures() {
    static std::map<std::string, double> measured;
    return measured;
}

template <class F>
void timed(benchmark::State& state, const std::string& name, F&& body) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) body();
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    if (state.iterations() > 0) figures()[name] = spent.count() / static_cast<double>(state.iterations());
}

// The adapter's whole enqueue: wrap, scale, cut the corners, hand off, drop the frame.
void Enqueue(benchmark::State& state, int width, int height, int boxWidth, int boxHeight) {
    base::MainQueue main;
    base::ManualClock clock;
    PreviewHub hub(main, clock);
    FrameView view;
    view.setSize(QSizeF(boxWidth, boxHeight));
    view.setCornerRadius(mirrorRadius);
    view.attach(hub, main);
    const std::shared_ptr<PreviewLayer> layer = view.layer();
    SampleBuffer sample;
    sample.buffer = cameraFrame(width, height);
    const std::string name = "FrameView::enqueue/" + std::to_string(width) + "x" +
                             std::to_string(height) + "->" + std::to_string(boxWidth) + "x" +
                             std::to_string(boxHeight);
    timed(state, name, [&] { layer->enqueue(sample); });
}
BENCHMARK_CAPTURE(Enqueue, hd720_panel, 1280, 720, 356, 200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Enqueue, hd720_window, 1280, 720, 320, 180)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Enqueue, hd1080_panel, 1920, 1080, 356, 200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Enqueue, hd1080_window, 1920, 1080, 320, 180)->Unit(benchmark::kMillisecond);

// The main (render) thread's one copy: the newest picture as a texture.
void Texture(benchmark::State& state) {
    QQuickWindow window;
    window.resize(356, 200);
    const QSize box(356, 200);
    const QImage picture = FrameView::compose(cameraFrame(1280, 720), box,
                                              FrameView::cornerMask(box, mirrorRadius));
    timed(state, "texture/356x200", [&] {
        std::unique_ptr<QSGTexture> texture(window.createTextureFromImage(picture));
        benchmark::DoNotOptimize(texture.get());
    });
}
BENCHMARK(Texture)->Unit(benchmark::kMillisecond);

// One paint of the crop editor at 640 × 360 over a 960-wide source picture.
void Overlay(benchmark::State& state) {
    QImage target(640, 360, QImage::Format_ARGB32_Premultiplied);
    const base::PixelBuffer frame = cameraFrame(960, 540);
    const QImage source = QImage(frame.data(), 960, 540, static_cast<qsizetype>(frame.stride()),
                                 QImage::Format_ARGB32_Premultiplied).copy();
    const CropOverlay::Scene scene{source, {1920, 1080}, {480, 270, 960, 540},
                                   QRectF(800, 300, 320, 360)};
    timed(state, "CropOverlay/640x360", [&] {
        QPainter painter(&target);
        CropOverlay::draw(painter, QSizeF(640, 360), scene, QColor(0, 122, 255));
    });
}
BENCHMARK(Overlay)->Unit(benchmark::kMillisecond);

void printGoals() {
    std::printf("\n");
    for (const auto& [name, ms] : figures()) {
        const bool texture = name.starts_with("texture");
        if (!texture && !name.starts_with("FrameView")) continue;
        const double goal = texture ? textureGoalMs : enqueueGoalMs;
        std::printf("ZIEL panel_bench %s: %.3f ms (Ziel ≤ %.1f ms) %s\n", name.c_str(), ms, goal,
                    ms <= goal ? "erreicht" : "verfehlt");
    }
}

}  // namespace
}  // namespace tessora

int main(int argc, char** argv) {
    // Offscreen, software: the figures are the CPU's, not a GPU driver's.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tessora::printGoals();
    return 0;
}
