// A 3 s clip of the sample photo, played by the unpaced file camera through the capture into the
// frame pipeline with the real face detector: every frame goes out, framed on the player's face.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "CameraFraming/FaceBoxDetector.h"
#include "CameraFraming/HaarRectangleSource.h"
#include "NorvKamera/camera/CameraCapture.h"
#include "NorvKamera/camera/FileCamera.h"
#include "NorvKamera/camera/FramePipeline.h"
#include "base/Log.h"
#include "base/PixelBufferViews.h"
#include "base/Process.h"

namespace tessora {
namespace {

constexpr const char* photo = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";
constexpr int clipFrames = 90;
// The player's head (hair to chin) in the photo, as fractions of its size.
const cv::Rect2d headInPhoto{206.0 / 548, 61.0 / 342, 58.0 / 548, 71.0 / 342};

// Runs while it has taken fewer than `frames` samples, like a virtual camera whose one reader
// watched for that long; keeps the last sample it took.
class CountingSink final : public FrameSink {
public:
    explicit CountingSink(int frames) : m_frames(frames) {}

    bool isRunning() const override {
        std::lock_guard lock(sperre);
        return m_taken < m_frames;
    }
    bool enqueue(SampleBuffer sample) override {
        std::lock_guard lock(sperre);
        if (m_taken >= m_frames)
            return false;
        ++m_taken;
        m_last = std::move(sample);
        changed.notify_all();
        return true;
    }
    bool waitUntilFull(std::chrono::seconds timeout) {
        std::unique_lock lock(sperre);
        return changed.wait_for(lock, timeout, [&] { return m_taken >= m_frames; });
    }
    SampleBuffer last() const {
        std::lock_guard lock(sperre);
        return *m_last;
    }

private:
    mutable std::mutex sperre;
    std::condition_variable changed;
    const int m_frames;
    int m_taken = 0;
    std::optional<SampleBuffer> m_last;
};

struct FrameTimes final : ClipRecorder {
    std::vector<double> times;  // pipeline queue only
    void append(const base::PixelBuffer&, bool, double frameTime) override {
        times.push_back(frameTime);
    }
};

bool centreInside(const cv::Rect2d& box, const cv::Rect2d& region) {
    const cv::Point2d centre(box.x + box.width / 2, box.y + box.height / 2);
    return region.contains(centre);
}

TEST(capture, file_camera_e2e) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("tessora-e2e-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string clip = (folder / "clip.mp4").string();
    const auto made = base::run({
        .executable = "ffmpeg",
        .arguments = {"-loglevel", "error", "-y", "-loop", "1", "-i", photo, "-t", "3", "-r",
                      "30", "-vf", "scale=1280:720,format=yuv420p", "-c:v", "libx264", clip},
        .environment = base::copyEnvironment(),
    });
    ASSERT_TRUE(made && made->status.succeeded()) << "ffmpeg and opencv-doc come with setup";

    base::LogCapture log;
    // The Haar cascades, but stricter than their defaults: with 3 neighbours they also find a
    // larger "face" in the crowd behind the player, and the framer takes the largest face.
    const HaarParameters strict{.faceNeighbors = 8};
    FramePipeline::Options options;
    options.detector =
        std::make_unique<FaceBoxDetector>(std::make_unique<HaarRectangleSource>(strict));
    auto pipeline = FramePipeline::create(std::move(options));
    auto sink = std::make_shared<CountingSink>(clipFrames);
    auto times = std::make_shared<FrameTimes>();
    int previews = 0;
    // The preview waits for a detection in flight, as frames arriving at 30 a second would give
    // it time to finish; without it this machine's speed would decide when the face is found.
    pipeline->onPreview = [&](const SampleBuffer&) {
        ++previews;
        pipeline->detectQueue().sync([] {});
    };
    pipeline->setSink(sink);
    pipeline->setClip(times);

    const std::string location = clip + FileCamera::unpacedSuffix;
    auto capture =
        CameraCapture::create(std::make_shared<FileCamera>(location), pipeline->queue());
    capture->setDelegate(pipeline);
    std::optional<CaptureResult> started;
    capture->sessionQueue().sync([&] {
        capture->start("file:" + location, std::nullopt, 30,
                       [&](const CaptureResult& result) { started = result; });
    });
    ASSERT_TRUE(started && *started);
    EXPECT_EQ(**started, (StreamFormatSpec{1280, 720, 30}));
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "notice capture Kamera läuft: file:" + location + " 1280x720@30"),
              lines.end());

    const bool full = sink->waitUntilFull(std::chrono::seconds(90));
    capture->stop();
    capture->sessionQueue().sync([] {});
    pipeline->queue().sync([] {});
    pipeline->detectQueue().sync([] {});
    ASSERT_TRUE(full) << "the sink took fewer than 90 frames";

    PipelineStats stats;
    std::vector<double> sent;
    pipeline->queue().sync([&] {
        stats = pipeline->stats();
        sent = times->times;
    });
    EXPECT_EQ(stats.sentToSink, clipFrames);
    EXPECT_EQ(stats.droppedAtSink, 0);
    EXPECT_GE(previews, clipFrames);
    ASSERT_GE(sent.size(), static_cast<std::size_t>(clipFrames));
    for (int i = 0; i < clipFrames; ++i)
        EXPECT_NEAR(sent[i], i / 30.0, 1e-6) << "frame " << i << " of the clip, none dropped";
    EXPECT_TRUE(stats.tracking);
    ASSERT_TRUE(stats.face);
    const cv::Rect2d head(headInPhoto.x * 1280, headInPhoto.y * 720, headInPhoto.width * 1280,
                          headInPhoto.height * 720);
    EXPECT_TRUE(centreInside(*stats.face, head)) << *stats.face;

    // The 90th output frame, kept beside the build for a look; framed, the face sits in the
    // middle of it.
    const SampleBuffer last = sink->last();
    cv::Mat output;
    cv::cvtColor(base::matView(last.buffer), output, cv::COLOR_BGRA2BGR);
    const std::string png = std::string(TESSORA_BINARY_DIR) + "/tests/file_camera_e2e.png";
    ASSERT_TRUE(cv::imwrite(png, output));
    const cv::Mat written = cv::imread(png, cv::IMREAD_COLOR);
    ASSERT_EQ(written.size(), cv::Size(1280, 720));
    auto frame = base::PixelBuffer::create(base::PixelFormat::bgra, 1280, 720).value();
    cv::Mat pixels = base::matView(frame);
    cv::cvtColor(written, pixels, cv::COLOR_BGR2BGRA);
    FaceBoxDetector detector(std::make_unique<HaarRectangleSource>(strict));
    const auto boxes = detector.detect(frame);
    const cv::Rect2d middle(0.3 * 1280, 0.2 * 720, 0.4 * 1280, 0.45 * 720);
    EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(), [&](const FaceBox& box) {
        return box.kind == FaceBox::Kind::face && centreInside(box.rect, middle);
    })) << boxes.size() << " boxes in " << png << ", none a face in the middle";

    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tessora
