/*
 * Checks how raw camera formats become the list offered for choice and which cameras discovery
 * reports. Frame intervals turn into whole rates, each size is reduced to one entry, and the
 * entries are sorted. Discovery runs on a fake backend and applies the same reduction to the
 * cameras it keeps.
 */
#include "NorvKamera/camera/CameraInfo.h"

#include <gtest/gtest.h>

#include "FakeCameraBackend.h"
#include "NorvKamera/camera/CameraCapture.h"

namespace tessora {
namespace {

using testing::fakeFormat;
using Formats = std::vector<StreamFormatSpec>;

CameraFormat withInterval(int width, int height, FrameInterval fastest) {
    return {CameraPixelFormat::yuyv, width, height, {{fastest, FrameInterval{1, 1}}}};
}

TEST(CameraInfoTest, RatesAreRoundedCappedAndTheFastestPerSize) {
    struct Case {
        const char* name;
        std::vector<CameraFormat> formats;
        Formats listed;
    };
    // Rates round to the nearest whole number with halves going up: 2/15 is 7.5 and gives 8. In
    // the equal-pixel row both sizes have 921,600 pixels, so only the rate decides the order.
    const Case cases[] = {
        {"120 is capped at 60", {fakeFormat(640, 480, 120)}, {{640, 480, 60}}},
        {"29.97 gives 30", {withInterval(640, 480, {1001, 30000})}, {{640, 480, 30}}},
        {"14.985 gives 15", {withInterval(640, 480, {1001, 15000})}, {{640, 480, 15}}},
        {"7.5 gives 8", {withInterval(640, 480, {2, 15})}, {{640, 480, 8}}},
        {"no ranges count as 30", {fakeFormat(640, 480, 0)}, {{640, 480, 30}}},
        {"the fastest of several ranges",
         {{CameraPixelFormat::yuyv, 640, 480,
           {{FrameInterval{1, 15}, FrameInterval{1, 15}}, {FrameInterval{1, 25}, FrameInterval{1, 5}}}}},
         {{640, 480, 25}}},
        {"one entry per size at the faster pixel format's rate",
         {fakeFormat(1280, 720, 30, 0, CameraPixelFormat::yuyv),
          fakeFormat(1280, 720, 60, 0, CameraPixelFormat::mjpg),
          fakeFormat(1280, 720, 30, 0, CameraPixelFormat::nv12)},
         {{1280, 720, 60}}},
        {"largest first",
         {fakeFormat(640, 480, 30), fakeFormat(1920, 1080, 30), fakeFormat(1280, 720, 30)},
         {{1920, 1080, 30}, {1280, 720, 30}, {640, 480, 30}}},
        {"equal pixel counts: the higher rate first",
         {fakeFormat(960, 960, 30), fakeFormat(1280, 720, 60)},
         {{1280, 720, 60}, {960, 960, 30}}},
        {"no formats", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CameraCapture::supportedFormats(c.formats), c.listed) << c.name;
    }
}

TEST(CameraInfoTest, DiscoveryLeavesOutTheVirtualCameraByIdOrModel) {
    testing::FakeCameraBackend backend;
    EXPECT_TRUE(CameraCapture::availableCameras(backend).empty());

    backend.add({"0x01140000046d0825", "USB-Kamera", "USB-Kamera", true, {fakeFormat(640, 480, 30)}});
    // Left out by its id alone, since name and model differ; the next camera is left out by its
    // model alone.
    backend.add({std::string(virtualCameraDeviceID), "Umbenannt", "Anderes Modell", false, {}});
    backend.add({"v4l2:platform:v4l2loopback-000", "Tessora Virtual Camera",
                 std::string(virtualCameraModel), false, {fakeFormat(1280, 720, 30)}});
    // Having no formats is no reason to be left out: this camera is listed with an empty format
    // list.
    backend.add({"v4l2:platform:eingebaut", "Eingebaut", "Eingebaut", false, {}});
    EXPECT_EQ(CameraCapture::availableCameras(backend),
              (std::vector<CameraInfo>{
                  {"0x01140000046d0825", "USB-Kamera", true, {{640, 480, 30}}},
                  {"v4l2:platform:eingebaut", "Eingebaut", false, {}}}));
}

}  // namespace
}  // namespace tessora
