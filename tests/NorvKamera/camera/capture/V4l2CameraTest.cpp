/*
 * Plays discovery, opening, format setting and streaming against a scripted driver, so the system
 * calls can be read back without hardware. machine() supplies the nodes for the discovery and
 * opening tests; the stream fixture opens one 64x48 camera and gathers its results in a
 * StreamRecord. A stream has to be started before pictures are delivered, since the script fills
 * queued buffers. Frames and drops arrive on the camera's reader thread, so a test first waits for
 * the counts it expects, then locks the record to look at it.
 */
#include "NorvKamera/camera/V4l2Camera.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>

#include <gtest/gtest.h>

#include "NorvKamera/camera/CameraCapture.h"
#include "NorvKamera/camera/UsbCameraID.h"
#include "ScriptedV4l2.h"

namespace tessora {
namespace {

using testing::Arrival;
using testing::ScriptedFormat;
using testing::ScriptedNode;
using testing::ScriptedV4l2;
using testing::discreteInterval;
using testing::discreteSize;
using testing::stepwiseInterval;
using testing::stepwiseSize;
using Strings = std::vector<std::string>;

// Vendor and product stay fixed, so identifiers built from this differ by bus and port path alone.
UsbParent usb(std::string busnum, std::string devpath, std::string removable = "removable") {
    return {std::move(busnum), std::move(devpath), "046d", "0825", std::move(removable)};
}

ScriptedFormat yuyv720p() {
    return {V4L2_PIX_FMT_YUYV, {discreteSize(1280, 720)}, {{{1280, 720}, {discreteInterval(1, 30)}}}};
}

// A webcam, its metadata node, a built-in camera with ranges, the camera extension's loopback
// and a camera behind a port our identifiers cannot hold.
std::shared_ptr<ScriptedV4l2> machine() {
    // The listing test reads devices by position and expects 4 of these 5 nodes, so a node added
    // here changes its count and may shift its indexes.
    auto system = std::make_shared<ScriptedV4l2>();
    // The H264 entry must be missing from the listed formats. The interval 1001/30000 is 29.97
    // frames a second, which the stream formats are expected to show as 30.
    system->add({{"/dev/video0", 0, usb("1", "1.4")},
                 V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
                 "USB Kamera",
                 "usb-0000:00:14.0-1.4",
                 {{V4L2_PIX_FMT_YUYV,
                   {discreteSize(640, 480), discreteSize(1280, 720)},
                   {{{640, 480}, {discreteInterval(1, 30), discreteInterval(1, 15)}},
                    {{1280, 720}, {discreteInterval(1, 10)}}}},
                  {V4L2_PIX_FMT_H264, {discreteSize(1920, 1080)}, {}},
                  {V4L2_PIX_FMT_MJPEG,
                   {discreteSize(1280, 720), discreteSize(1920, 1080)},
                   {{{1280, 720}, {discreteInterval(1, 30)}},
                    {{1920, 1080}, {discreteInterval(1001, 30000)}}}}}});
    // Shares its USB parent and bus info with video0 but captures metadata, not video; listing it
    // would show the webcam twice.
    system->add({{"/dev/video1", 1, usb("1", "1.4")},
                 V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING,
                 "USB Kamera",
                 "usb-0000:00:14.0-1.4",
                 {}});
    // Widths run from 160 in steps of 16, heights from 120 in steps of 8. 1920x1080 lies on that
    // grid: 1920 - 160 = 110 × 16 and 1080 - 120 = 120 × 8. Intervals are given for 2592x1944
    // alone.
    system->add({{"/dev/video2", 2, usb("3", "2", "fixed")},
                 V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
                 "Eingebaut",
                 "usb-0000:00:1a.0-2",
                 {{V4L2_PIX_FMT_NV12,
                   {stepwiseSize(160, 2592, 16, 120, 1944, 8)},
                   {{{2592, 1944}, {stepwiseInterval(1, 60, 1, 5)}}}}}});
    // Without a USB parent the identifier is expected to be "v4l2:" followed by the bus info.
    system->add({{"/dev/video3", 3, std::nullopt},
                 V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
                 "Tessora Virtual Camera",
                 "platform:v4l2loopback-000",
                 {yuyv720p()}});
    // Port 16 needs more than one hex digit, so this camera also falls back to its bus info.
    system->add({{"/dev/video4", 4, usb("1", "1.16")},
                 V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
                 "Tief",
                 "usb-0000:00:14.0-1.16",
                 {yuyv720p()}});
    return system;
}

// A discrete interval is listed as a range whose two ends are equal.
FrameRateRange exactly(std::uint32_t numerator, std::uint32_t denominator) {
    return {FrameInterval{numerator, denominator}, FrameInterval{numerator, denominator}};
}

TEST(UsbCameraIDTest, LocationVendorAndProduct) {
    struct Case {
        const char *busnum, *devpath, *vendor, *product;
        std::optional<std::string> id;
    };
    // The identifier is two hex digits of bus, six of port path padded with zeros on the right,
    // then vendor and product: bus 1, path 1.4 gives 01 140000 046d 0825. Bus and ports are read
    // as decimal, so 255 becomes ff and port 15 becomes f.
    const Case cases[] = {
        {"1", "1.4", "046d", "0825", "0x01140000046d0825"},
        {"003", "2", "1a2b", "0003", "0x032000001a2b0003"},
        {"2", "1.2.3.4.5.6", "046d", "0825", "0x02123456046d0825"},
        {"255", "15", "ffff", "ffff", "0xfff00000ffffffff"},
        {"2", "1.2.3.4.5.6.7", "046d", "0825", std::nullopt},  // deeper than 6 levels
        {"1", "1.16", "046d", "0825", std::nullopt},           // a port above 15
        {"256", "1", "046d", "0825", std::nullopt},            // the bus must fit a byte
        {"1", "1.", "046d", "0825", std::nullopt},
        {"1", "", "046d", "0825", std::nullopt},
        {"1", "1", "46dx", "0825", std::nullopt},
        {"1", "1", "046d", "10000", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(usbCameraID(c.busnum, c.devpath, c.vendor, c.product), c.id)
            << c.busnum << " " << c.devpath;
    }
}

TEST(V4l2CameraTest, ListsEachDeviceOnceWithItsFormatsAndRates) {
    auto system = machine();
    V4l2Camera camera(system);
    const std::vector<CameraDescription> devices = camera.devices();
    ASSERT_EQ(devices.size(), 4u);

    EXPECT_EQ(devices[0].id, "0x01140000046d0825");
    EXPECT_EQ(devices[0].name, "USB Kamera");
    EXPECT_TRUE(devices[0].isExternal);
    EXPECT_EQ(devices[0].formats,
              (std::vector<CameraFormat>{
                  {CameraPixelFormat::yuyv, 640, 480, {exactly(1, 30), exactly(1, 15)}},
                  {CameraPixelFormat::yuyv, 1280, 720, {exactly(1, 10)}},
                  {CameraPixelFormat::mjpg, 1280, 720, {exactly(1, 30)}},
                  {CameraPixelFormat::mjpg, 1920, 1080, {exactly(1001, 30000)}}}));

    // a range lists its maximum and the standard sizes on its grid; only the maximum has rates
    EXPECT_EQ(devices[1].id, "0x03200000046d0825");
    EXPECT_FALSE(devices[1].isExternal) << "a fixed USB port is built in";
    ASSERT_EQ(devices[1].formats.size(), 4u);
    EXPECT_EQ(devices[1].formats[0],
              (CameraFormat{CameraPixelFormat::nv12, 2592, 1944,
                            {{FrameInterval{1, 60}, FrameInterval{1, 5}}}}));
    // Rates are the inverse of intervals, so the ends swap: the longest interval, 1/5 s, is the
    // lowest rate.
    EXPECT_EQ(devices[1].formats[0].frameRateRanges[0].minFrameRate(), 5);
    EXPECT_EQ(devices[1].formats[0].frameRateRanges[0].maxFrameRate(), 60);
    EXPECT_EQ(devices[1].formats[1], (CameraFormat{CameraPixelFormat::nv12, 1920, 1080, {}}));
    EXPECT_EQ(devices[1].formats[3].width, 640);

    EXPECT_EQ(devices[2].id, "v4l2:platform:v4l2loopback-000");
    EXPECT_FALSE(devices[2].isExternal);
    EXPECT_EQ(devices[3].id, "v4l2:usb-0000:00:14.0-1.16");
    EXPECT_EQ(system->openFds(), 0) << "discovery closes every node it opened";

    const std::vector<CameraInfo> cameras = CameraCapture::availableCameras(camera);
    ASSERT_EQ(cameras.size(), 3u) << "the virtual camera is left out";
    // Each size appears once, largest first, with its best rate over all pixel formats: 1280x720
    // has 10 as YUYV and 30 as MJPEG, so it gets 30.
    EXPECT_EQ(cameras[0].formats,
              (std::vector<StreamFormatSpec>{{1920, 1080, 30}, {1280, 720, 30}, {640, 480, 30}}));
    EXPECT_EQ(cameras[1].formats.front(), (StreamFormatSpec{2592, 1944, 60}));
    EXPECT_EQ(cameras[1].formats.back(), (StreamFormatSpec{640, 480, 30}))
        << "a size without intervals counts as 30";
}

TEST(V4l2CameraTest, OpensByIdentifierAndAppliesFormatAndRate) {
    auto system = machine();
    V4l2Camera camera(system);
    // An identifier of another form and a well-formed one that matches no node must end in the
    // same error.
    EXPECT_EQ(camera.open("test:muster").error(), posixError(ENODEV));
    EXPECT_EQ(camera.open("0x0000000000000000").error(), posixError(ENODEV));

    auto device = camera.open("0x01140000046d0825");
    ASSERT_TRUE(device) << device.error().message();
    ASSERT_TRUE((*device)->applyFormat({CameraPixelFormat::mjpg, 1280, 720, {}},
                                       FrameInterval{1, 30}));
    // These values come from the script, so they show what the driver was asked for;
    // activeFormat() below is the camera's own account.
    EXPECT_EQ(system->format("/dev/video0").pixelformat, V4L2_PIX_FMT_MJPEG);
    const v4l2_fract perFrame = system->timePerFrame("/dev/video0");
    EXPECT_EQ(perFrame.numerator, 1u);
    EXPECT_EQ(perFrame.denominator, 30u);
    const ActiveCameraFormat active = (*device)->activeFormat();
    EXPECT_EQ(active.width, 1280);
    EXPECT_EQ(active.minFrameDuration, (FrameInterval{1, 30}));
    EXPECT_FALSE((*device)->isInUseByAnotherApplication());
}

TEST(V4l2CameraTest, AnotherProgramStreamingIsBusy) {
    auto system = std::make_shared<ScriptedV4l2>();
    ScriptedNode node{{"/dev/video0", 0, usb("1", "1")}, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
                      "Besetzt", "usb-1", {yuyv720p()}};
    // Opening still succeeds on a busy node; the error first appears when S_FMT is sent. The
    // script returns it negative, and the caller must see it as the positive EBUSY.
    node.setFormatError = -EBUSY;
    system->add(node);
    V4l2Camera camera(system);
    auto device = camera.open("0x01100000046d0825");
    ASSERT_TRUE(device);
    const auto applied = (*device)->applyFormat({CameraPixelFormat::yuyv, 1280, 720, {}},
                                                FrameInterval{1, 30});
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), posixError(EBUSY));
}

// Guards the node descriptor that discovery leaked when listing a node's formats threw: only
// the paths that returned closed it.
TEST(V4l2CameraTest, ClosesTheNodeWhenListingItsFormatsThrows) {
    auto system = std::make_shared<ScriptedV4l2>();
    ScriptedNode node{{"/dev/video0", 0, usb("1", "1")}, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
                      "Kaputt", "usb-1", {yuyv720p()}};
    node.listingThrows = true;
    system->add(node);
    V4l2Camera camera(system);
    EXPECT_THROW(camera.devices(), std::bad_alloc);
    EXPECT_EQ(system->openFds(), 0) << "listing devices";
    // Opening by identifier lists formats too, so it is a second path on which the descriptor must
    // be closed while the exception passes through.
    EXPECT_THROW((void)camera.open("0x01100000046d0825"), std::bad_alloc);
    EXPECT_EQ(system->openFds(), 0) << "opening by identifier";
}

// Collects what a stream hands on, from its reader thread.
class StreamRecord {
public:
    CameraStreamEvents events() {
        return {[this](CapturedFrame frame) {
                    std::lock_guard lock(sperre);
                    frames.push_back(std::move(frame));
                    changed.notify_all();
                },
                [this](std::string reason) {
                    std::lock_guard lock(sperre);
                    drops.push_back(std::move(reason));
                    changed.notify_all();
                }};
    }
    // Both counts are minimums over the record's whole life, not since the last wait; a surplus is
    // left for the exact checks afterwards. Events that came before the call count as well. After
    // 20 seconds it returns false, so a missing picture fails the test instead of hanging it.
    bool waitFor(std::size_t frameCount, std::size_t dropCount = 0) {
        std::unique_lock lock(sperre);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return frames.size() >= frameCount && drops.size() >= dropCount;
        });
    }

    // Guards frames and drops, which the reader may still append to while a test looks. It must be
    // released before waitFor(), which locks it again; hence the inner blocks in the tests.
    std::mutex sperre;
    std::condition_variable changed;
    std::vector<CapturedFrame> frames;
    Strings drops;
};

class V4l2StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        system->add({{"/dev/video0", 0, usb("1", "1")},
                     V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
                     "Kamera",
                     "usb-1",
                     {{V4L2_PIX_FMT_YUYV, {discreteSize(64, 48)}, {{{64, 48}, {discreteInterval(1, 30)}}}},
                      {V4L2_PIX_FMT_MJPEG, {discreteSize(64, 48)}, {{{64, 48}, {discreteInterval(1, 30)}}}}}});
        // The V4l2Camera is a temporary, so the opened device has to go on working after the
        // object that opened it is gone.
        auto opened = V4l2Camera(system).open("0x01100000046d0825");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
        // null device.
        ASSERT_TRUE(opened);
        device = std::move(*opened);
    }

    void stream(CameraPixelFormat format) {
        ASSERT_TRUE(device->applyFormat({format, 64, 48, {}}, FrameInterval{1, 30}));
        ASSERT_TRUE(device->startStreaming(record.events()));
    }

    // Held here as well as by the camera, so the call log can still be read after a test has
    // destroyed the device.
    std::shared_ptr<ScriptedV4l2> system = std::make_shared<ScriptedV4l2>();
    std::unique_ptr<CameraDevice> device;
    StreamRecord record;
};

TEST_F(V4l2StreamTest, KeepsTheNewestAndCountsEveryDropByReason) {
    stream(CameraPixelFormat::yuyv);
    ASSERT_TRUE(system->deliver({{.sequence = 0, .fill = 80, .timestamp = 12.5}}));
    // Without this wait picture 0 could fall into the next drain and be dropped as older. The next
    // batch also fills all 4 buffers, so this picture's buffer must be queued again by then.
    ASSERT_TRUE(record.waitFor(1));
    {
        std::lock_guard lock(record.sperre);
        const CapturedFrame& first = record.frames[0];
        EXPECT_EQ(first.formatText, "YUYV 64x48 SRGB/SRGB/601");
        EXPECT_DOUBLE_EQ(first.presentationTime, 12.5);
        ASSERT_EQ(first.buffer.format(), base::PixelFormat::nv12);
        EXPECT_EQ(first.buffer.width(), 64);
        // Every YUYV byte is 80, so each luma sample is 80 too; the check takes row 10, column 10
        // of plane 0 and allows 2 levels.
        EXPECT_NEAR(first.buffer.data(0)[10 * first.buffer.stride(0) + 10], 80, 2);
        EXPECT_TRUE(record.drops.empty());
    }

    // one drain: 1 older, 2 broken, 3 and 4 never filled, 5 older, 6 the newest
    ASSERT_TRUE(system->deliver({{.sequence = 1, .fill = 90},
                                 {.sequence = 2,
                                  .fill = 90,
                                  .flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_ERROR},
                                 {.sequence = 5, .fill = 90},
                                 {.sequence = 6, .fill = 120, .timestamp = 13}}));
    // Totals since the start: frames 0 and 6, and five drops. The gap from 2 to 5 stands for 5 - 2
    // - 1 = 2 pictures, each reported on its own, and the reasons come in sequence order.
    ASSERT_TRUE(record.waitFor(2, 5));
    {
        std::lock_guard lock(record.sperre);
        EXPECT_EQ(record.drops,
                  (Strings{"zu spät", "Unterbrechung", "keine Puffer", "keine Puffer", "zu spät"}));
        ASSERT_EQ(record.frames.size(), 2u);
        EXPECT_NEAR(record.frames[1].buffer.data(0)[0], 120, 2);
        EXPECT_DOUBLE_EQ(record.frames[1].presentationTime, 13);
    }

    // a stamp of another clock is no presentation time
    ASSERT_TRUE(system->deliver({{.sequence = 7, .fill = 60, .flags = V4L2_BUF_FLAG_TIMESTAMP_COPY}}));
    ASSERT_TRUE(record.waitFor(3));
    std::lock_guard lock(record.sperre);
    EXPECT_TRUE(std::isnan(record.frames[2].presentationTime));
    // Sequence 7 follows 6 directly, so no gap is counted, and a foreign time stamp is no reason
    // to drop the picture.
    EXPECT_EQ(record.drops.size(), 5u);
}

TEST_F(V4l2StreamTest, APictureTheDecoderRejectsDropsWithItsText) {
    stream(CameraPixelFormat::mjpg);
    // Zero bytes hold no JPEG start marker, so decoding must fail.
    ASSERT_TRUE(system->deliver({{.sequence = 0, .fill = 0}}));
    ASSERT_TRUE(record.waitFor(0, 1));
    std::lock_guard lock(record.sperre);
    EXPECT_TRUE(record.frames.empty());
    // The wording belongs to the decoder, so the test asks just for some text that differs from
    // the reason for late pictures.
    EXPECT_FALSE(record.drops[0].empty());
    EXPECT_NE(record.drops[0], "zu spät");
}

TEST_F(V4l2StreamTest, StopJoinsTheReaderBeforeBuffersGo) {
    stream(CameraPixelFormat::yuyv);
    ASSERT_TRUE(device->isStreaming());
    device->stopStreaming();  // the reader sits in its wait
    EXPECT_FALSE(device->isStreaming());
    // A second stop must do nothing; the count of one STREAMOFF below proves it.
    device->stopStreaming();
    device.reset();

    const Strings calls = system->calls();
    const auto at = [&](const std::string& call) {
        // A call that was not logged gets the position calls.size(), behind all others. An order
        // check alone could then pass for a missing munmap, which is why the munmaps are also
        // counted.
        return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    const auto streamOff = at("STREAMOFF");
    ASSERT_LT(streamOff, static_cast<long>(calls.size()));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "STREAMOFF"), 1);
    EXPECT_LT(at("STREAMON"), streamOff);
    EXPECT_LT(streamOff, at("munmap"));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "munmap"), 4);
    EXPECT_EQ(calls.back(), "close");
    EXPECT_EQ(calls[calls.size() - 2], "REQBUFS 0") << "buffers are given back before the close";
    EXPECT_EQ(system->openFds(), 0);
}

TEST_F(V4l2StreamTest, ApplyingWhileStreamingRestartsTheStream) {
    stream(CameraPixelFormat::yuyv);
    ASSERT_TRUE(device->applyFormat({CameraPixelFormat::mjpg, 64, 48, {}}, FrameInterval{1, 30}));
    EXPECT_TRUE(device->isStreaming());
    const Strings calls = system->calls();
    ASSERT_GE(calls.size(), 14u);
    // V4L2 drivers refuse a new format while buffers are allocated, so the old ones must be
    // unmapped and released with REQBUFS 0 before S_FMT. The last 14 calls are compared because
    // opening and the first start come before them in the log.
    EXPECT_EQ(Strings(calls.end() - 14, calls.end()),
              (Strings{"STREAMOFF", "munmap", "munmap", "munmap", "munmap", "REQBUFS 0",
                       "S_FMT MJPG 64x48", "S_PARM 1/30", "REQBUFS 4", "mmap 0", "mmap 1", "mmap 2",
                       "mmap 3", "STREAMON"}));
}

}  // namespace
}  // namespace tessora
