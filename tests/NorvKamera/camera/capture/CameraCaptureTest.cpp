/*
 * Runs CameraCapture against a fake camera backend and checks how it starts, switches,
 * reconfigures, stops and keeps its input format. The fixture joins one capture object to the fake
 * backend, a pipeline queue, a hand-moved clock and a receiver that records frames. A test adds
 * fake cameras, starts them through a helper that blocks on the session queue, then compares the
 * result with what the fake noted, such as opens, live devices and applied formats. Errors are
 * injected by setting fields on a fake before the next start. Log lines are compared literally, so
 * the German wording is part of what is tested.
 */
#include "NorvKamera/camera/CameraCapture.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeCameraBackend.h"
#include "base/HostClock.h"
#include "base/Log.h"
#include "base/SerialQueue.h"

namespace tessora {
namespace {

using testing::FakeCamera;
using testing::FakeCameraBackend;
using testing::busy;
using testing::fakeFormat;

// The frame pipeline's place: counts what arrives on the pipeline queue.
class Receiver final : public CaptureFrameReceiver {
public:
    // Stores only the format text, which is enough to recognise a frame, and wakes waitForFrames
    // while the lock is held.
    void frameArrived(CapturedFrame frame) override {
        std::lock_guard lock(sperre);
        texts.push_back(frame.formatText);
        changed.notify_all();
    }
    // Wakes nobody, because waitForFrames looks at texts alone.
    void frameDropped(const std::string& reason) override {
        std::lock_guard lock(sperre);
        drops.push_back(reason);
    }
    // Returns true once at least count frames have arrived, including those that came before the
    // call, and false after 20 seconds.
    bool waitForFrames(std::size_t count) {
        std::unique_lock lock(sperre);
        return changed.wait_for(lock, std::chrono::seconds(20),
                                [&] { return texts.size() >= count; });
    }

    // Guards both vectors, which the frame callbacks fill while the test thread may be waiting.
    std::mutex sperre;
    std::condition_variable changed;
    std::vector<std::string> texts;
    std::vector<std::string> drops;
};

class CameraCaptureTest : public ::testing::Test {
protected:
    // Both hooks are set before any start, so the first frame and the first effects report are
    // already recorded.
    CameraCaptureTest() {
        capture->setDelegate(receiver);
        capture->onEffectsDevice = [this](const std::optional<std::string>& id) {
            effectsDevices.push_back(id);
        };
    }
    // The capture is let go first, while the pipeline queue it was built with still runs. Doing it
    // here rather than in member destruction also matters because effectsDevices is declared after
    // capture and would be destroyed before it, although the onEffectsDevice callback writes to
    // it.
    ~CameraCaptureTest() override {
        capture.reset();
        pipeline.stop();
    }

    // Starts a camera on the session queue and hands back the completion's result. The completion
    // writes to a local by reference, so it has to run before the synchronous block ends; the
    // expectation inside checks that.
    CaptureResult start(const std::string& id, std::optional<StreamFormatSpec> format,
                        std::int64_t fps = 30) {
        std::optional<CaptureResult> result;
        capture->sessionQueue().sync([&] {
            capture->start(id, format, fps, [&](const CaptureResult& done) { result = done; });
            EXPECT_TRUE(result) << "the completion runs before start returns";
        });
        // If the completion never ran, the expectation above has already failed, and cannotAdd
        // keeps the caller from reading an empty optional.
        return result.value_or(base::unexpected(CaptureFailure(CaptureError::cannotAdd)));
    }

    // The empty task acts as a barrier: the queue is serial, so whatever stop put on it earlier
    // has finished when sync returns.
    void stop() {
        capture->stop();
        capture->sessionQueue().sync([] {});
    }

    // Blocks until the task has run, so tests may capture locals by reference. A failing ASSERT
    // inside such a lambda leaves only the lambda, not the test.
    template <class F>
    void onSession(F&& task) {
        capture->sessionQueue().sync(task);
    }

    // Copies the value out on the session queue, so the comparison can happen on the test thread.
    std::optional<CameraCapture::Current> current() {
        std::optional<CameraCapture::Current> value;
        onSession([&] { value = capture->current(); });
        return value;
    }

    // Tests hold the returned reference while adding further cameras, so it must stay valid across
    // later calls.
    FakeCamera& addCamera(const std::string& id, std::vector<CameraFormat> formats) {
        return backend->add({id, "Kamera " + id, "Modell " + id, true, std::move(formats)});
    }

    // The clock, pipeline and backend must stay declared above capture, whose initializer uses all
    // three.
    base::ManualClock clock;
    base::SerialQueue pipeline{"software.ombrelon.tessora.pipeline"};
    std::shared_ptr<FakeCameraBackend> backend = std::make_shared<FakeCameraBackend>();
    std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
    // the keeper's timer never fires on its own here; the tests check by hand
    std::shared_ptr<CameraCapture> capture =
        CameraCapture::create(backend, pipeline, clock, {.keepInterval = 3600});
    // One entry per onEffectsDevice call, in order; nullopt means that no camera is reported.
    std::vector<std::optional<std::string>> effectsDevices;
    // Lines read as level, category and text, for example "notice capture Kamera steht: a".
    base::LogCapture logs;
};

// Checks one choice in four places: the returned result, the format and duration applied to the
// device, the shape the keeper watches for, and current. The rows share one capture object, so
// each row after the first is also a switch from the previous camera.
TEST_F(CameraCaptureTest, ChoosesSizeRateDurationAndKeeperShape) {
    const FrameInterval thirtieth{1, 30};
    // The result's rate and the duration are separate because a rate outside the camera's ranges
    // is still reported while no duration is set. A keeper rate of 0 then accepts any rate.
    struct Case {
        const char* name;
        std::vector<CameraFormat> formats;
        std::optional<StreamFormatSpec> wanted;
        std::int64_t fps;
        StreamFormatSpec result;
        CameraPixelFormat appliedPixelFormat;
        std::optional<FrameInterval> duration;
        FormatKeeper::Shape keeperWants;
    };
    // In the first row the size is asked for at 60 but fps is 30, so the result says 30 and the
    // duration is 1/30. In the 4096 row, 3840x2160 beats 1920x1080 on pixels even though the
    // smaller one reaches 60. In the row asking for 24, the formats offer only 30 and 15, so the
    // result says 24, the duration is empty and the keeper gets 0. In the last row mjpg and nv12
    // tie at 30 and mjpg wins by coming first.
    const Case cases[] = {
        {"wanted size at 60, run at the wanted rate",
         {fakeFormat(1920, 1080, 60, 1), fakeFormat(1280, 720, 30)},
         StreamFormatSpec{1920, 1080, 60}, 30, {1920, 1080, 30}, CameraPixelFormat::nv12,
         thirtieth, {1920, 1080, 30}},
        {"a size the camera lacks falls back to the default choice",
         {fakeFormat(1920, 1080, 30), fakeFormat(1280, 720, 30)},
         StreamFormatSpec{800, 600, 30}, 30, {1920, 1080, 30}, CameraPixelFormat::nv12,
         thirtieth, {1920, 1080, 30}},
        {"4096 wide is no candidate while another entry reaches the rate",
         {fakeFormat(4096, 2160, 30), fakeFormat(3840, 2160, 30), fakeFormat(1920, 1080, 60)},
         std::nullopt, 30, {3840, 2160, 30}, CameraPixelFormat::nv12, thirtieth,
         {3840, 2160, 30}},
        {"nothing reaches 60: all count, the largest 16:9 wins at its own rate",
         {fakeFormat(1280, 720, 30), fakeFormat(1440, 1080, 30), fakeFormat(1920, 1080, 30)},
         std::nullopt, 60, {1920, 1080, 30}, CameraPixelFormat::nv12, thirtieth,
         {1920, 1080, 30}},
        {"only 4:3 formats: the larger",
         {fakeFormat(640, 480, 30), fakeFormat(1600, 1200, 30)}, std::nullopt, 30,
         {1600, 1200, 30}, CameraPixelFormat::nv12, thirtieth, {1600, 1200, 30}},
        {"a rate in no range: the format without a duration, any rate kept",
         {fakeFormat(1280, 720, 30), fakeFormat(1280, 720, 15)}, std::nullopt, 24,
         {1280, 720, 24}, CameraPixelFormat::nv12, std::nullopt, {1280, 720, 0}},
        {"of one size the faster pixel format, the earlier on a tie",
         {fakeFormat(1280, 720, 10, 0, CameraPixelFormat::yuyv),
          fakeFormat(1280, 720, 30, 0, CameraPixelFormat::mjpg),
          fakeFormat(1280, 720, 30, 0, CameraPixelFormat::nv12)},
         std::nullopt, 30, {1280, 720, 30}, CameraPixelFormat::mjpg, thirtieth, {1280, 720, 30}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh id per row gives each row its own fake camera, so exactly one applied format can
        // be expected below.
        const std::string id = "kamera-" + std::to_string(index++);
        FakeCamera& camera = addCamera(id, c.formats);
        const CaptureResult result = start(id, c.wanted, c.fps);
        ASSERT_TRUE(result) << result.error().logText();
        EXPECT_EQ(*result, c.result);
        ASSERT_EQ(camera.applied.size(), 1u);
        EXPECT_EQ(camera.applied[0].format.width, c.result.width);
        EXPECT_EQ(camera.applied[0].format.pixelFormat, c.appliedPixelFormat);
        EXPECT_EQ(camera.applied[0].duration, c.duration);
        onSession([&] {
            EXPECT_EQ(capture->keeper().wanted, c.keeperWants);
            ASSERT_TRUE(capture->kept());
            EXPECT_EQ(capture->kept()->duration, c.duration);
        });
        EXPECT_EQ(current(), (CameraCapture::Current{id, c.result}));
        EXPECT_TRUE(camera.streaming);
    }
}

// Calls the choice directly, without starting a camera. In the last case 1600x1200 has 1,920,000
// pixels against 921,600 for 1280x720, yet loses because it is 4:3.
TEST_F(CameraCaptureTest, PreferredFormatEdges) {
    EXPECT_EQ(CameraCapture::preferredFormat({}, 30), std::nullopt);
    // a complete tie keeps the earlier entry; equal pixels go to the higher rate
    EXPECT_EQ(CameraCapture::preferredFormat({{1280, 720, 30}, {1280, 720, 30}}, 30),
              (StreamFormatSpec{1280, 720, 30}));
    // The higher rate wins although only 30 is asked for, and the returned spec keeps the format's
    // own 60.
    EXPECT_EQ(CameraCapture::preferredFormat({{1280, 720, 30}, {1280, 720, 60}}, 30),
              (StreamFormatSpec{1280, 720, 60}));
    // 16:9 beats more pixels of another shape
    EXPECT_EQ(CameraCapture::preferredFormat({{1600, 1200, 30}, {1280, 720, 30}}, 30),
              (StreamFormatSpec{1280, 720, 30}));
}

// Follows one capture through a first start, a restart of the same camera in another size and a
// switch to a second camera, then sends a frame through the second.
TEST_F(CameraCaptureTest, SameCameraKeepsItsDeviceAnotherReplacesItAndFramesFlow) {
    FakeCamera& first = addCamera("a", {fakeFormat(1280, 720, 30), fakeFormat(640, 480, 30)});
    FakeCamera& second = addCamera("b", {fakeFormat(1280, 720, 30)});
    ASSERT_TRUE(start("a", std::nullopt));
    ASSERT_TRUE(start("a", StreamFormatSpec{640, 480, 30}));
    EXPECT_EQ(first.opens, 1) << "a second start of the same camera reuses the device";
    EXPECT_EQ(first.applied.size(), 2u);
    EXPECT_TRUE(first.streaming);

    ASSERT_TRUE(start("b", std::nullopt));
    // Once the new camera runs, the old device is released, not merely stopped.
    EXPECT_EQ(first.liveDevices, 0);
    EXPECT_FALSE(first.streaming);
    EXPECT_TRUE(second.streaming);
    EXPECT_EQ(current(), (CameraCapture::Current{"b", {1280, 720, 30}}));
    // A restart reports its camera again, and a switch goes straight from a to b without a nullopt
    // between them.
    EXPECT_EQ(effectsDevices, (std::vector<std::optional<std::string>>{"a", "a", "b"}));

    auto buffer = base::PixelBuffer::create(base::PixelFormat::nv12, 16, 16);
    ASSERT_TRUE(buffer);
    // Plays the device's part by calling the frame callback that was registered with the second
    // camera. Delivery goes over the pipeline queue, hence the wait before texts is read.
    second.events.onFrame(CapturedFrame{*buffer, 1.0, "NV12 16x16 –/–/–", {}});
    ASSERT_TRUE(receiver->waitForFrames(1));
    EXPECT_EQ(receiver->texts[0], "NV12 16x16 –/–/–");

    const std::vector<std::string> lines = logs.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "notice capture Kamera läuft: b 1280x720@30"),
              lines.end());
}

// Both failures occur before any device is touched: one id is unknown, the other camera exists but
// lists no formats. The running camera must not notice either.
TEST_F(CameraCaptureTest, FailuresOfLookupAndFormatChangeNothing) {
    FakeCamera& running = addCamera("a", {fakeFormat(1280, 720, 30)});
    addCamera("leer", {});
    ASSERT_TRUE(start("a", std::nullopt));
    // Drops the lines of the successful start, so the exact comparison below sees only the two
    // errors.
    logs.clear();

    const CaptureResult missing = start("fehlt", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().captureError(), CaptureError::noDevice);
    const CaptureResult formatless = start("leer", std::nullopt);
    ASSERT_FALSE(formatless);
    EXPECT_EQ(formatless.error().captureError(), CaptureError::noFormat);
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                                "error capture Kamera startet nicht: Kamera nicht gefunden",
                                "error capture Kamera startet nicht: Kein passendes Format"}));
    EXPECT_TRUE(running.streaming);
    EXPECT_EQ(current(), (CameraCapture::Current{"a", {1280, 720, 30}}));
}

// Guards the switch that used to drop the running camera before the new one had opened.
TEST_F(CameraCaptureTest, SwitchToABusyCameraKeepsTheOldOneRunning) {
    FakeCamera& running = addCamera("a", {fakeFormat(1280, 720, 30)});
    FakeCamera& held = addCamera("b", {fakeFormat(1920, 1080, 30)});
    // Only b refuses its format, so the failure comes after b has been opened while a is still
    // streaming.
    held.applyError = busy();
    ASSERT_TRUE(start("a", std::nullopt));
    logs.clear();

    const CaptureResult result = start("b", std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().platformError(), busy());
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{"error capture Kamera startet nicht: POSIX "
                                                      "16: Device or resource busy"}));
    EXPECT_TRUE(running.streaming);
    EXPECT_EQ(running.liveDevices, 1);
    EXPECT_EQ(held.liveDevices, 0) << "the refused camera is let go again";
    EXPECT_EQ(current(), (CameraCapture::Current{"a", {1280, 720, 30}}));
    // The keeper must still want a's shape. Had it taken over 1920x1080 from the refused camera,
    // it would judge a by a format that was never applied to it.
    onSession([&] {
        ASSERT_TRUE(capture->kept());
        EXPECT_EQ(capture->kept()->format.width, 1280);
        EXPECT_EQ(capture->keeper().wanted, (FormatKeeper::Shape{1280, 720, 30}));
    });
}

// Guards the re-configure that failed after the stream had stopped yet left `current` set.
TEST_F(CameraCaptureTest, ReconfigureFailingPartWayLeavesNothingClaimingACamera) {
    FakeCamera& camera = addCamera("a", {fakeFormat(1280, 720, 30), fakeFormat(640, 480, 30)});
    ASSERT_TRUE(start("a", std::nullopt));
    camera.applyError = posixError(EIO);
    // Makes the refused apply end the stream as well, so there is no running state to fall back to
    // and the capture has to let the device go.
    camera.applyStopsStream = true;

    ASSERT_FALSE(start("a", StreamFormatSpec{640, 480, 30}));
    EXPECT_FALSE(camera.streaming);
    EXPECT_EQ(camera.liveDevices, 0);
    EXPECT_EQ(current(), std::nullopt);
    onSession([&] {
        EXPECT_FALSE(capture->isRunning());
        EXPECT_FALSE(capture->kept());
        EXPECT_EQ(capture->keeper().wanted, std::nullopt);
    });
    // The effects side is told too, so it does not hold on to a camera that is gone.
    EXPECT_EQ(effectsDevices.back(), std::nullopt);

    // a refusal that changed nothing (the device could not be locked) keeps it all
    camera.applyError = {};
    // The device was released above, so a working start is needed before the second kind of
    // refusal can be tried.
    ASSERT_TRUE(start("a", std::nullopt));
    camera.applyError = busy();
    // This time the stream survives the refusal, so the capture keeps the device and goes on
    // reporting 1280x720 rather than the requested 640x480.
    camera.applyStopsStream = false;
    ASSERT_FALSE(start("a", StreamFormatSpec{640, 480, 30}));
    EXPECT_TRUE(camera.streaming);
    EXPECT_EQ(current(), (CameraCapture::Current{"a", {1280, 720, 30}}));
}

// Guards the start that failed once and was never really tried again.
TEST_F(CameraCaptureTest, FailedStartLeavesNothingBehindSoTheNextOneRetries) {
    FakeCamera& camera = addCamera("a", {fakeFormat(1280, 720, 30)});
    camera.applyError = busy();
    const CaptureResult refused = start("a", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().logText(), "POSIX 16: Device or resource busy");
    EXPECT_EQ(camera.liveDevices, 0);
    onSession([&] { EXPECT_FALSE(capture->isRunning()); });

    camera.applyError = {};
    // Moves the failure one stage later: the format is accepted and the stream itself does not
    // start. The device must be released here as well.
    camera.startError = posixError(ENOMEM);
    ASSERT_FALSE(start("a", std::nullopt)) << "a stream that does not start fails the start";
    EXPECT_EQ(current(), std::nullopt);
    EXPECT_EQ(camera.liveDevices, 0);

    camera.startError = {};
    ASSERT_TRUE(start("a", std::nullopt));
    // The three opens are the busy attempt, the one whose stream failed and the one that worked.
    EXPECT_EQ(camera.opens, 3) << "every start opened the camera afresh";
    EXPECT_TRUE(camera.streaming);
}

TEST_F(CameraCaptureTest, StopKeepsTheDeviceAndClearsTheRest) {
    stop();  // before any start: nothing happens
    onSession([&] { EXPECT_FALSE(capture->isRunning()); });
    // Even a stop with nothing running reports nullopt once.
    EXPECT_EQ(effectsDevices, (std::vector<std::optional<std::string>>{std::nullopt}));

    FakeCamera& camera = addCamera("a", {fakeFormat(1280, 720, 30)});
    ASSERT_TRUE(start("a", std::nullopt));
    stop();
    EXPECT_FALSE(camera.streaming);
    // Unlike a failed start, a stop leaves the device open, which is why the next start below
    // still counts a single open.
    EXPECT_EQ(camera.liveDevices, 1);
    EXPECT_EQ(current(), std::nullopt);
    onSession([&] {
        EXPECT_FALSE(capture->kept());
        EXPECT_EQ(capture->keeper().wanted, std::nullopt);
    });
    ASSERT_TRUE(start("a", std::nullopt));
    EXPECT_EQ(camera.opens, 1);
    EXPECT_TRUE(camera.streaming);
}

// The end of demand must show in the log, once, and only for a camera that really ran.
TEST_F(CameraCaptureTest, StopLogsTheCameraItStopped) {
    addCamera("a", {fakeFormat(1280, 720, 30)});
    FakeCamera& broken = addCamera("b", {fakeFormat(1280, 720, 30)});
    // Lets b get as far as starting its stream, so it was opened and configured but never ran.
    broken.startError = busy();
    const std::string stopped = "notice capture Kamera steht: a";
    // Counts exact matches, so the line must name camera a and nothing else.
    auto stoppedLines = [&] {
        const auto lines = logs.lines();
        return std::count(lines.begin(), lines.end(), stopped);
    };

    ASSERT_TRUE(start("a", std::nullopt));
    stop();
    stop();  // nothing runs any more
    EXPECT_EQ(stoppedLines(), 1);

    // Without this, the line for a would still be in the log and fail the search below, which
    // matches any camera's id.
    logs.clear();
    ASSERT_FALSE(start("b", std::nullopt));
    stop();
    for (const std::string& line : logs.lines()) {
        EXPECT_EQ(line.find("Kamera steht"), std::string::npos) << line;
    }
}

// Walks the keeper through its cases in order: wait while the camera is in use, restore once it is
// free, record a refused restore, and do nothing after a stop. The keeper's timer is replaced by
// direct calls of checkKeptFormat.
TEST_F(CameraCaptureTest, KeeperWaitsForTheOtherProgramThenRestores) {
    FakeCamera& camera = addCamera("a", {fakeFormat(1280, 720, 30), fakeFormat(640, 480, 30)});
    ASSERT_TRUE(start("a", std::nullopt));
    logs.clear();

    // another program switches the camera and holds it; the device tells us
    camera.active = {640, 480, FrameInterval{1, 30}};
    camera.inUse = true;
    ASSERT_TRUE(camera.changeHandler);
    camera.changeHandler();
    onSession([] {});  // the check the handler posted
    // A second check in the same situation adds no line, so the waiting is logged once and not on
    // every check.
    onSession([&] { capture->checkKeptFormat(); });
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                                "notice capture Eingang 640x480@30 statt 1280x720@30: ein anderes "
                                "Programm nutzt die Kamera, stelle zurück, sobald es loslässt"}));

    camera.inUse = false;
    logs.clear();
    onSession([&] { capture->checkKeptFormat(); });
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{"notice capture Eingang 640x480@30 statt 1280x720@30, "
                                        "Kamera frei: stelle 1280x720@30 wieder her",
                                        "notice capture Eingangsformat wiederhergestellt"}));
    // The first entry comes from the start, the second from the restore, which applies size and
    // duration together.
    ASSERT_EQ(camera.applied.size(), 2u);
    EXPECT_EQ(camera.applied[1].format.width, 1280);
    EXPECT_EQ(camera.applied[1].duration, (FrameInterval{1, 30}));

    // a restore the device refuses is logged and counts; the stream still runs
    camera.active = {640, 480, FrameInterval{1, 30}};
    camera.applyError = busy();
    // The manual clock stands still by itself, so without this the second restore would fall on
    // the same clock reading as the first.
    clock.advance(2);
    logs.clear();
    onSession([&] { capture->checkKeptFormat(); });
    EXPECT_EQ(logs.lines().back(),
              "error capture Eingangsformat nicht wiederherstellbar: POSIX 16: Device or "
              "resource busy");
    // Counts the successful restore and the refused one.
    onSession([&] { EXPECT_EQ(capture->keeper().restores.size(), 2u); });
    EXPECT_TRUE(camera.streaming);

    // stopped: a late check does nothing
    stop();
    logs.clear();
    // The last restore was refused, so the camera was left at 640x480. The log stays empty because
    // stop cleared the wanted shape, not because the format is right.
    onSession([&] { capture->checkKeptFormat(); });
    EXPECT_TRUE(logs.lines().empty());
}

// A failure carries either one of our own errors or a platform error, and the accessor for the
// other kind comes back empty. For platform errors the log text has the prefix "POSIX 16: ", which
// the description for the user leaves out.
TEST(CaptureFailureTest, TextsForLogAndUser) {
    const CaptureFailure ours(CaptureError::cannotAdd);
    EXPECT_EQ(ours.logText(), "Kamera lässt sich nicht öffnen");
    EXPECT_EQ(ours.description(), "Kamera lässt sich nicht öffnen");
    EXPECT_EQ(ours.platformError(), std::error_code());
    const CaptureFailure platform(posixError(EBUSY));
    EXPECT_EQ(platform.captureError(), std::nullopt);
    EXPECT_EQ(platform.description(), "Device or resource busy");
}

}  // namespace
}  // namespace tessora
