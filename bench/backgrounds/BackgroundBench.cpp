// What the person in front of a background costs; meant for one core (taskset -c 0), with
// OpenCV on one thread and XNNPACK without a pool as in the app:
// - one whole mask job (masker, smoothing, upscaling, refinement) on a 1024 × 576 cut-out, per
//   quality;
// - 300 frames of a 1280 × 720 NV12 camera, paced at 30 fps in real time, through the frame
//   pipeline to 1280 × 720 with the real masker, without a background, with a blurred picture and
//   with a blurred video. Each frame is timed as the process CPU time since the one before, so the
//   mask jobs and the video decoding on their own threads count where they fall;
// - one 720p H.264 frame decoded and converted to BGRA, and a backdrop drawn at 1280 × 720.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "../../tests/CameraFraming/SampleFrames.h"
#include "../../tests/NorvKamera/app/ScratchFolder.h"
#include "CharacterRender/PersonMasker.h"
#include "NorvKamera/backgrounds/BackdropRenderer.h"
#include "NorvKamera/backgrounds/PersonMaskJob.h"
#include "NorvKamera/backgrounds/VideoBackdropPlayer.h"
#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/camera/VideoDecoder.h"
#include "base/HostClock.h"
#include "base/MainQueue.h"
#include "base/PixelBufferViews.h"

namespace {

using namespace tessora;

const std::filesystem::path photoFolder = "/usr/lib/python3/dist-packages/skimage/data";
constexpr int outputWidth = 1280;
constexpr int outputHeight = 720;
constexpr double frameInterval = 1.0 / 30;
constexpr int pacedFrames = 300;
// Two seconds before the measured frames: the masker loads, the first masks arrive.
constexpr int warmUpFrames = 60;

// The astronaut photo stretched to `size`, BGR; empty when python3-skimage is missing.
cv::Mat astronaut(cv::Size size) {
    static const cv::Mat photo =
        cv::imread((photoFolder / "astronaut.png").string(), cv::IMREAD_COLOR);
    if (photo.empty()) return {};
    cv::Mat stretched;
    cv::resize(photo, stretched, size, 0, 0, cv::INTER_AREA);
    return stretched;
}

// The Qt application the renderer's text and the video player's main queue need; made once,
// on the benchmark's (main) thread.
base::MainQueue& mainQueue() {
    static int argc = 1;
    static char name[] = "background_bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* application = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QGuiApplication(argc, argv);
    }();
    static base::MainQueue queue;
    (void)application;
    return queue;
}

// A backdrop as the app renders it at the output size; none when it cannot be drawn.
std::optional<QImage> rendered(const Backdrop& backdrop,
                               const std::optional<base::PixelBuffer>& still = std::nullopt) {
    mainQueue();
    BackdropRenderer::Request request{
        .width = outputWidth, .height = outputHeight, .folder = photoFolder};
    if (still) request.still = base::imageView(*still);
    return BackdropRenderer::render(backdrop, request);
}

Backdrop blurredPicture() {
    Backdrop backdrop;
    backdrop.fill = Backdrop::Fill::image("coffee.png");
    backdrop.blur = 0.5;
    return backdrop;
}

// A 720p H.264 clip made once with FFmpeg's test source in a folder removed at the end, long
// enough that the measured frames never reach its end; empty when ffmpeg fails.
const std::filesystem::path& videoClip() {
    static const test::ScratchFolder folder;
    static const std::filesystem::path clip = []() -> std::filesystem::path {
        if (folder.path().empty()) return {};
        const std::filesystem::path file = folder.path() / "testsrc.mp4";
        const std::string command =
            "ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=1280x720:r=30:d=15 -c:v libx264 "
            "-preset veryfast -pix_fmt yuv420p '" + file.string() + "'";
        return std::system(command.c_str()) == 0 ? file : std::filesystem::path();
    }();
    return clip;
}

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Takes every frame, like a virtual camera with a reader that keeps up.
class AcceptingSink final : public FrameSink {
public:
    bool isRunning() const override { return true; }
    bool enqueue(SampleBuffer) override { return true; }
};

// One camera at 30 fps in real time into a pipeline with an optional background layer.
class PacedCamera {
public:
    PacedCamera(base::PixelBuffer frame, std::optional<BackgroundLayer> layer)
        : m_frame(std::move(frame)), m_pipeline(FramePipeline::create()) {
        PipelineConfig config;
        config.output = {.width = outputWidth, .height = outputHeight, .fps = 30};
        config.framing = FramingMode::off();
        config.light = {.enabled = false, .strength = 0};
        m_pipeline->setConfig(config);
        m_pipeline->setSink(std::make_shared<AcceptingSink>());
        m_pipeline->setBackground(std::move(layer));
        m_next = base::HostClock::monotonicSeconds();
        for (int i = 0; i < warmUpFrames; ++i) send();
    }

    ~PacedCamera() {
        m_pipeline->queue().sync([] {});
        m_pipeline->detectQueue().sync([] {});
    }

    // Waits for the next frame's time, then hands the frame over and waits until it is done.
    void send() {
        while (true) {
            // The video player reports to the main thread.
            if (QCoreApplication::instance() != nullptr) base::MainQueue::drain();
            const double left = m_next - base::HostClock::monotonicSeconds();
            if (left <= 0) break;
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, 0.005)));
        }
        const double time = m_next;
        m_next += frameInterval;
        m_pipeline->queue().sync([&] { m_pipeline->frameArrived(m_frame, time); });
    }

    // The benchmark's iterations as frames, each timed by the process CPU time it took.
    void measure(benchmark::State& state) {
        double before = processCpuSeconds();
        for (auto _ : state) {
            send();
            const double after = processCpuSeconds();
            state.SetIterationTime(after - before);
            before = after;
        }
    }

    PipelineStats stats() {
        PipelineStats copy;
        m_pipeline->queue().sync([&] { copy = m_pipeline->stats(); });
        return copy;
    }

private:
    base::PixelBuffer m_frame;
    std::shared_ptr<FramePipeline> m_pipeline;
    double m_next = 0;
};

std::optional<base::PixelBuffer> cameraFrame(benchmark::State& state) {
    const cv::Mat picture = astronaut({outputWidth, outputHeight});
    if (picture.empty()) {
        state.SkipWithError("the photo is missing: scripts/setup installs python3-skimage");
        return std::nullopt;
    }
    return sample::nv12Frame(picture);
}

// CPU milliseconds per frame without a background, for the ratio; 0 until measured.
double noneMs = 0;

void BM_MaskJob(benchmark::State& state, PersonMasker::Quality quality) {
    const cv::Mat picture = astronaut({1024, 576});
    auto cutOut = base::PixelBuffer::create(base::PixelFormat::bgra, 1024, 576);
    if (picture.empty() || !cutOut) {
        state.SkipWithError("the photo is missing: scripts/setup installs python3-skimage");
        return;
    }
    cv::Mat view = base::matView(*cutOut);
    cv::cvtColor(picture, view, cv::COLOR_BGR2BGRA);
    auto job = PersonMaskJob::create({.quality = quality, .modelFolder = {}});
    if (!job) {
        state.SkipWithError(job.error().logText().c_str());
        return;
    }
    // The first run starts afresh; the measured ones continue it, as a steady camera does.
    bool continues = false;
    for (auto _ : state) {
        auto mask = job->run(*cutOut, continues);
        if (!mask) {
            state.SkipWithError(mask.error().logText().c_str());
            return;
        }
        continues = true;
        benchmark::DoNotOptimize(mask->data());
    }
    state.counters["inferenceMs"] = job->lastInferenceMs();
}
BENCHMARK_CAPTURE(BM_MaskJob, fast, PersonMasker::Quality::fast)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);
BENCHMARK_CAPTURE(BM_MaskJob, balanced, PersonMasker::Quality::balanced)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);
BENCHMARK_CAPTURE(BM_MaskJob, accurate, PersonMasker::Quality::accurate)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);

void BM_PipelineFrame_none(benchmark::State& state) {
    auto frame = cameraFrame(state);
    if (!frame) return;
    PacedCamera camera(std::move(*frame), std::nullopt);
    const double start = processCpuSeconds();
    camera.measure(state);
    noneMs = (processCpuSeconds() - start) * 1000 / static_cast<double>(state.iterations());
}

void BM_PipelineFrame_blurredPicture(benchmark::State& state) {
    auto frame = cameraFrame(state);
    const auto picture = rendered(blurredPicture());
    if (!frame) return;
    if (!picture) {
        state.SkipWithError("the backdrop was not drawn (coffee.png from python3-skimage?)");
        return;
    }
    if (noneMs == 0) {
        // Run on its own (a filter left the reference out): measure it first.
        PacedCamera reference(*frame, std::nullopt);
        const double start = processCpuSeconds();
        for (int i = 0; i < pacedFrames; ++i) reference.send();
        noneMs = (processCpuSeconds() - start) * 1000 / pacedFrames;
    }
    PacedCamera camera(std::move(*frame), BackgroundLayer{.image = BackgroundLayer::imageOf(*picture),
                                                          .ai = false,
                                                          .video = nullptr,
                                                          .overlay = std::nullopt,
                                                          .blur = 0.5,
                                                          .id = base::Uuid::random()});
    const double start = processCpuSeconds();
    camera.measure(state);
    const double ms =
        (processCpuSeconds() - start) * 1000 / static_cast<double>(state.iterations());
    const PipelineStats stats = camera.stats();
    state.counters["ratio_to_none"] = ms / noneMs;
    state.counters["masksPerSecond"] = stats.masksPerSecond;
    state.counters["maskMs"] = stats.maskMs;
    if (!stats.background) state.SkipWithError("the pipeline shows no background");
}

void BM_PipelineFrame_videoBlur(benchmark::State& state) {
    auto frame = cameraFrame(state);
    if (!frame) return;
    if (videoClip().empty()) {
        state.SkipWithError("ffmpeg made no clip");
        return;
    }
    Backdrop backdrop;
    backdrop.fill = Backdrop::Fill::video();
    backdrop.blur = 0.5;
    backdrop.videos = {{.id = base::Uuid::random(), .path = videoClip().string(), .bookmark = {}}};
    const auto picture = rendered(backdrop, VideoBackdropPlayer::stillImage(backdrop));
    if (!picture) {
        state.SkipWithError("the backdrop was not drawn");
        return;
    }
    auto player = std::make_shared<VideoBackdropPlayer>(
        backdrop.videos, VideoBackdropPlayer::Options{.mainQueue = &mainQueue(), .clock = nullptr});
    player->start();
    {
        PacedCamera camera(std::move(*frame), BackgroundLayer{.image = BackgroundLayer::imageOf(*picture),
                                                              .ai = false,
                                                              .video = player,
                                                              .overlay = std::nullopt,
                                                              .blur = backdrop.blur,
                                                              .id = base::Uuid::random()});
        camera.measure(state);
        const PipelineStats stats = camera.stats();
        state.counters["masksPerSecond"] = stats.masksPerSecond;
        state.counters["videoFramesPerSecond"] = stats.videoFramesPerSecond;
    }
    player->stop();
}

// Registered by hand: the names carry a slash and a size. OpenCV stays on the calling thread
// throughout, as on the app's queues.
[[maybe_unused]] const bool registered = [] {
    cv::setNumThreads(1);
    using benchmark::RegisterBenchmark;
    for (auto* run :
         {RegisterBenchmark("BM_PipelineFrame/720p_none", BM_PipelineFrame_none),
          RegisterBenchmark("BM_PipelineFrame/720p_blurred_picture",
                            BM_PipelineFrame_blurredPicture),
          RegisterBenchmark("BM_PipelineFrame/720p_video_blur", BM_PipelineFrame_videoBlur)}) {
        run->Iterations(pacedFrames)
            ->Repetitions(3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

// Decoding and converting one 720p H.264 frame to BGRA, as the video player's thread does.
void BM_VideoFrame(benchmark::State& state) {
    if (videoClip().empty()) {
        state.SkipWithError("ffmpeg made no clip");
        return;
    }
    VideoDecoder decoder({.loop = true});
    if (!decoder.open(videoClip().string())) {
        state.SkipWithError(decoder.openErrorText().c_str());
        return;
    }
    auto out =
        base::PixelBuffer::create(base::PixelFormat::bgra, decoder.width(), decoder.height());
    if (!out) {
        state.SkipWithError("no buffer");
        return;
    }
    SwsContext* scaler = nullptr;
    std::string dropped;
    for (auto _ : state) {
        if (decoder.next(dropped) != VideoDecoder::Next::frame) {
            state.SkipWithError(("no frame: " + dropped).c_str());
            break;
        }
        const AVFrame& frame = decoder.frame();
        scaler = sws_getCachedContext(scaler, frame.width, frame.height,
                                      static_cast<AVPixelFormat>(frame.format), out->width(),
                                      out->height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                      nullptr, nullptr);
        std::uint8_t* planes[4] = {out->data(), nullptr, nullptr, nullptr};
        const int strides[4] = {static_cast<int>(out->stride()), 0, 0, 0};
        sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, planes, strides);
        benchmark::DoNotOptimize(out->data());
    }
    sws_freeContext(scaler);
}

void BM_BackdropRender(benchmark::State& state) {
    Backdrop backdrop = blurredPicture();
    backdrop.title = "Ana Ruiz";
    backdrop.subtitle = "Vertrieb Süd";
    for (auto _ : state) {
        auto picture = rendered(backdrop);
        if (!picture) {
            state.SkipWithError("the backdrop was not drawn");
            return;
        }
        benchmark::DoNotOptimize(picture->constBits());
    }
}

[[maybe_unused]] const bool registeredToo = [] {
    benchmark::RegisterBenchmark("BM_VideoFrame/720p_h264", BM_VideoFrame)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5);
    benchmark::RegisterBenchmark("BM_BackdropRender/1280x720", BM_BackdropRender)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5);
    return true;
}();

}  // namespace
