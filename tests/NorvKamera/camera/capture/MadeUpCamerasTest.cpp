// The cameras for machines without one: the test pattern, the file camera (paced and unpaced,
// on a clip made here with ffmpeg) and the TESSORA_CAMERA list that adds them.

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "FakeCameraBackend.h"
#include "NorvKamera/camera/CameraBackends.h"
#include "NorvKamera/camera/CameraCapture.h"
#include "NorvKamera/camera/FileCamera.h"
#include "NorvKamera/camera/TestPatternCamera.h"
#include "base/Log.h"
#include "base/Process.h"
#include "base/SerialQueue.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;

// Serves both as the clip's background and as the still picture for the file camera.
constexpr const char* samplePicture = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";
constexpr int bandRows = 64;  // the top rows, where the clip's marker box moves

// What reaches the pipeline queue: stamps, sizes and the Y rows of the top band.
class Collector final : public CaptureFrameReceiver {
public:
    explicit Collector(std::size_t keep) : m_keep(keep) {}

    void frameArrived(CapturedFrame frame) override {
        std::lock_guard lock(sperre);
        // The cameras go on sending, so frames beyond the wanted number are ignored and the lists
        // stop growing. Drops are still recorded.
        if (stamps.size() >= m_keep) return;
        stamps.push_back(frame.presentationTime);
        texts.push_back(frame.formatText);
        widths.push_back(frame.buffer.width());
        std::vector<std::uint8_t> band;
        for (int row = 0; row < std::min(bandRows, frame.buffer.height()); ++row) {
            // Rows start a stride apart, which can be more than the width. Copying width bytes
            // from each leaves out the padding, so the band compares directly with ffmpeg's packed
            // output.
            const std::uint8_t* start = frame.buffer.data(0) + row * frame.buffer.stride(0);
            band.insert(band.end(), start, start + frame.buffer.width());
        }
        bands.push_back(std::move(band));
        changed.notify_all();
    }
    void frameDropped(const std::string& reason) override {
        std::lock_guard lock(sperre);
        drops.push_back(reason);
    }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(sperre);
        // Returns false if the frames have not come within 90 s, so a stalled camera fails the
        // test instead of hanging it. The condition is checked under the lock, so frames that
        // arrived before the call count too.
        return changed.wait_for(lock, std::chrono::seconds(90),
                                [&] { return stamps.size() >= count; });
    }

    std::mutex sperre;
    std::condition_variable changed;
    std::vector<double> stamps;
    std::vector<std::string> texts;
    std::vector<int> widths;
    std::vector<std::vector<std::uint8_t>> bands;
    std::vector<std::string> drops;

private:
    std::size_t m_keep;
};

// A capture on `backend` delivering into `collector` on its own pipeline queue.
struct CaptureRig {
    CaptureRig(std::shared_ptr<CameraBackend> backend, std::shared_ptr<Collector> sink)
        : collector(std::move(sink)), capture(CameraCapture::create(std::move(backend), pipeline)) {
        capture->setDelegate(collector);
    }
    ~CaptureRig() {
        // The capture goes first because it delivers into the pipeline queue, which must still
        // exist while it shuts down.
        capture.reset();
        pipeline.stop();
    }
    CaptureResult start(const std::string& id, std::optional<StreamFormatSpec> format,
                        std::int64_t fps) {
        // The callback writes into this local and the value is read right after sync(), so start()
        // has to answer before the queued call returns.
        std::optional<CaptureResult> result;
        capture->sessionQueue().sync(
            [&] { capture->start(id, format, fps, [&](const CaptureResult& r) { result = r; }); });
        return *result;
    }

    // Members are built in the order of declaration, so the queue has to stand before the capture
    // that is created with it.
    base::SerialQueue pipeline{"software.ombrelon.tessora.pipeline"};
    std::shared_ptr<Collector> collector;
    std::shared_ptr<CameraCapture> capture;
};

double meanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    // Bands that cannot be compared get 255, the largest difference two bytes can have, so a
    // missing or short band fails the limit of 1.0 instead of passing as equal.
    if (a.size() != b.size() || a.empty()) return 255;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    // The average absolute difference per byte: {10, 20} against {13, 21} gives (3 + 1) / 2 = 2.
    return sum / static_cast<double>(a.size());
}

bool ffmpeg(const std::vector<std::string>& arguments) {
    auto done = base::run({.executable = "ffmpeg", .arguments = arguments,
                           .environment = base::copyEnvironment()});
    // False both when the program could not be run and when it ended with an error.
    return done && done->status.succeeded();
}

// A 3 s clip at 30 frames a second, 1280x720, from the sample picture, with a white box that
// moves 12 px a frame so that every frame looks different; and the top band of each frame's Y
// plane as ffmpeg itself decodes it.
class FileCameraTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The list is static and outlives a run of the suite, so a repeated run would otherwise
        // append to the old frames.
        reference.clear();
        ASSERT_TRUE(fs::exists(samplePicture)) << "opencv-doc is missing (scripts/setup)";
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // chose.
        char pattern[] = "/tmp/tessora-clip-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Set only after the directory exists, so the teardown has nothing to remove if an earlier
        // step failed.
        folder = pattern;
        clip = (folder / "clip.mp4").string();
        // The box is 32 px high at y 16, so it covers rows 16 to 47 and lies within the 64 rows
        // compared. In the last frame, n = 89, it starts at 89 * 12 = 1068 and ends before 1100,
        // still inside the 1280 px picture.
        ASSERT_TRUE(ffmpeg({"-v", "error", "-framerate", "30", "-loop", "1", "-i", samplePicture,
                            "-f", "lavfi", "-i", "color=c=white:s=32x32:r=30", "-filter_complex",
                            "[0]scale=1280:720[b];[b][1]overlay=x='n*12':y=16:eval=frame:"
                            "shortest=1,format=yuv420p",
                            "-t", "3", "-r", "30", "-c:v", "libx264", "-preset", "ultrafast", clip}));
        const std::string raw = (folder / "band.yuv").string();
        // Decodes the encoded clip rather than the source picture, so the compression losses are
        // in the reference as well and the comparison tests just the camera's decoding.
        ASSERT_TRUE(ffmpeg({"-v", "error", "-i", clip, "-vf", "crop=1280:64:0:0", "-f",
                            "rawvideo", "-pix_fmt", "yuv420p", raw}));
        std::ifstream in(raw, std::ios::binary);
        const std::size_t luma = 1280 * bandRows;
        // A yuv420p frame has a quarter-size U and V plane after the Y plane: 1280 * 64 = 81920
        // bytes of Y, 122880 in all. The whole frame must be read to reach the next one.
        std::vector<std::uint8_t> frame(luma * 3 / 2);
        // A read that comes up short fails, so an incomplete frame at the end is not added.
        while (in.read(reinterpret_cast<char*>(frame.data()), static_cast<long>(frame.size()))) {
            reference.emplace_back(frame.begin(), frame.begin() + static_cast<long>(luma));
        }
    }
    static void TearDownTestSuite() {
        // An empty path means that setup made no directory.
        if (!folder.empty()) fs::remove_all(folder);
        folder.clear();
    }

    static inline fs::path folder;
    static inline std::string clip;
    static inline std::vector<std::vector<std::uint8_t>> reference;
};

TEST_F(FileCameraTest, UnpacedPlaysEveryFrameOfTheClipAtExactStepsAndLoops) {
    // 3 s at 30 frames a second. The index arithmetic below relies on this count.
    ASSERT_EQ(reference.size(), 90u);
    const std::string id = "file:" + clip + "?unpaced";
    auto camera = std::make_shared<FileCamera>(clip + "?unpaced");
    const auto devices = camera->devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].id, id);
    EXPECT_EQ(devices[0].name, "Datei clip.mp4");

    base::LogCapture logs;
    // One frame more than the clip has, so the last one shows the jump back to the beginning.
    CaptureRig rig(camera, std::make_shared<Collector>(91));
    const CaptureResult result = rig.start(id, std::nullopt, 30);
    ASSERT_TRUE(result) << result.error().logText();
    EXPECT_EQ(*result, (StreamFormatSpec{1280, 720, 30}));
    EXPECT_EQ(logs.lines().back(), "notice capture Kamera läuft: " + id + " 1280x720@30");

    Collector& got = *rig.collector;
    ASSERT_TRUE(got.waitFor(91));
    // The camera is still running and may call the collector while the lists are read.
    std::lock_guard lock(got.sperre);
    EXPECT_TRUE(got.drops.empty());
    for (std::size_t k = 0; k < 91; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        // Stamps go on rising across the loop: frame 90 shows the first picture again but is
        // stamped 3.0 s, not 0.
        EXPECT_NEAR(got.stamps[k], static_cast<double>(k) / 30, 1e-9);
        EXPECT_EQ(got.widths[k], 1280);
        // the same picture ffmpeg decodes for this frame, and not its neighbour's
        const std::vector<std::uint8_t>& expected = reference[k % 90];
        const double own = meanDifference(got.bands[k], expected);
        EXPECT_LT(own, 1.0);
        // The first frame of a pass has no predecessor within the clip. For the others, being
        // closer to their own reference than to the one before shows that no frame was repeated or
        // shifted by one.
        if (k % 90 > 0) {
            EXPECT_LT(own, meanDifference(got.bands[k], reference[k % 90 - 1]));
        }
    }
    // The 14 characters cover the pixel format, the size and the space after it. The rest of the
    // text is left open.
    EXPECT_EQ(got.texts[0].substr(0, 14), "I420 1280x720 ");
}

TEST_F(FileCameraTest, PacedStillPictureAndUnreadableFile) {
    auto still = std::make_shared<FileCamera>(samplePicture);
    const auto devices = still->devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "Datei messi5.jpg");
    ASSERT_EQ(devices[0].formats.size(), 1u);
    EXPECT_EQ(devices[0].formats[0].frameRateRanges[0].maxFrameRate(), 30)
        << "a still picture plays at 30";

    CaptureRig rig(still, std::make_shared<Collector>(3));
    const CaptureResult result = rig.start(devices[0].id, std::nullopt, 30);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->fps, 30);
    ASSERT_TRUE(rig.collector->waitFor(3));
    {
        std::lock_guard lock(rig.collector->sperre);
        // A paced camera's stamps are not exact steps, so the test asks just that they rise.
        EXPECT_LT(rig.collector->stamps[0], rig.collector->stamps[1]);
        EXPECT_LT(rig.collector->stamps[1], rig.collector->stamps[2]);
    }

    // A file that cannot be read still gives a device, so the failure shows when the capture
    // starts, as noFormat, and not as an empty list.
    auto missing = std::make_shared<FileCamera>((folder / "fehlt.mp4").string());
    ASSERT_EQ(missing->devices().size(), 1u);
    EXPECT_TRUE(missing->devices()[0].formats.empty()) << "listed, without formats";
    CaptureRig nothing(missing, std::make_shared<Collector>(1));
    const CaptureResult refused = nothing.start(missing->devices()[0].id, std::nullopt, 30);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().captureError(), CaptureError::noFormat);
}

TEST(TestPatternCameraTest, ListsItsFormatsAndStreamsMovingBars) {
    auto camera = std::make_shared<TestPatternCamera>();
    const auto cameras = CameraCapture::availableCameras(*camera);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0], (CameraInfo{"test:muster", "Testbild", false,
                                      {{1920, 1080, 30}, {1280, 720, 60}, {640, 480, 30}}}));

    CaptureRig rig(camera, std::make_shared<Collector>(2));
    const CaptureResult result = rig.start("test:muster", StreamFormatSpec{640, 480, 30}, 30);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (StreamFormatSpec{640, 480, 30}));
    ASSERT_TRUE(rig.collector->waitFor(2));
    {
        std::lock_guard lock(rig.collector->sperre);
        EXPECT_EQ(rig.collector->texts[0], "NV12 640x480 –/–/–");
        EXPECT_LT(rig.collector->stamps[0], rig.collector->stamps[1]);
    }
    // Starts the running capture again without naming a format. Of the three listed, 1280x720 is
    // the one that offers 60 frames a second.
    EXPECT_EQ(rig.start("test:muster", std::nullopt, 60)->text(), "1280x720@60");

    // the bottom row is bars only: they move a little every frame
    auto buffer = base::PixelBuffer::create(base::PixelFormat::nv12, 640, 480);
    ASSERT_TRUE(buffer);
    const auto lumaAt = [&](int x, int y) { return buffer->data(0)[y * buffer->stride(0) + x]; };
    // Drawing by frame number straight into a buffer makes the picture repeatable, without a
    // stream or a clock.
    TestPatternCamera::draw(*buffer, 0);
    // At frame 0 the first bar ends at x 79 and the second starts at 80, an eighth of the 640 px
    // width. Testing both sides of the edge means that a small shift shows.
    EXPECT_EQ(lumaAt(79, 479), 235) << "white";
    EXPECT_EQ(lumaAt(80, 479), 210) << "yellow";
    EXPECT_EQ(lumaAt(640 / 2 + 640 / 4, 240), 235) << "the disc";
    TestPatternCamera::draw(*buffer, 1);
    // The edge has moved left past x 79, so that pixel now has the second bar's value.
    EXPECT_EQ(lumaAt(79, 479), 210) << "the bars moved";
}

TEST(ExtraCamerasTest, ReadsTheVariable) {
    struct Case {
        const char* variable;
        std::vector<std::string> ids;
        std::size_t logLines;
    };
    // Empty entries between commas are skipped silently. A relative file path and an unknown word
    // each add no camera and one log line, hence 2 in the last case.
    const Case cases[] = {
        {"", {}, 0},
        {"test", {"test:muster"}, 0},
        {",test,,file:/tmp/a.mp4?unpaced", {"test:muster", "file:/tmp/a.mp4?unpaced"}, 0},
        {"file:relativ.mp4,kamera", {}, 2},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so lines logged for one do not count towards the next.
        base::LogCapture logs;
        std::vector<std::string> ids;
        for (const auto& backend : extraCameras(c.variable)) {
            for (const CameraDescription& device : backend->devices()) ids.push_back(device.id);
        }
        EXPECT_EQ(ids, c.ids) << c.variable;
        EXPECT_EQ(logs.lines().size(), c.logLines) << c.variable;
    }

    // the combined backend opens through whichever knows the identifier
    CameraBackends both({std::make_shared<testing::FakeCameraBackend>(),
                         std::make_shared<TestPatternCamera>()});
    // The fake backend comes first and has no cameras, so it answers ENODEV and the combination
    // has to go on to the second one.
    EXPECT_TRUE(both.open("test:muster"));
    // When no backend knows the identifier, the error is still ENODEV.
    EXPECT_EQ(both.open("fehlt").error(), posixError(ENODEV));
}

}  // namespace
}  // namespace tessora
