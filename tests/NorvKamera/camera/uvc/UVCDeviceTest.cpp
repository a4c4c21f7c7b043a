/*
 * Tests UVCDevice against a simulated world of USB devices and V4L2 nodes: which camera an id
 * opens, how V4L2 values read back as UVC values, and how UVC writes become V4L2 writes. The
 * fixture plugs in one default webcam before a test starts. A test then changes that world, opens
 * the camera through world.system() and compares what the device returns with what the fake node
 * recorded. Device and test share the node's state, so an error set after opening shows up in the
 * next call.
 */
#include "NorvKamera/camera/UVCDevice.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/LogDescribable.h"
#include "FakeUvcCamera.h"

namespace tessora {
namespace {

using uvctest::FakeCameraWorld;
using uvctest::FakeUsbDevice;
using uvctest::webcamID;
using Written = std::vector<std::pair<std::uint32_t, std::int32_t>>;

// The id must be in the control table, since the result of find is dereferenced unchecked.
const UVCControl& control(const char* id) { return *UVCControl::find(id); }

class UVCDeviceTest : public ::testing::Test {
protected:
    // The default FakeUsbDevice is the camera that webcamID names, so openWebcam works without
    // further setup.
    void SetUp() override { world.addDevice(FakeUsbDevice{}); }

    std::shared_ptr<UVCDevice> openWebcam() {
        auto opened = UVCDevice::open(webcamID, world.system());
        EXPECT_TRUE(opened.hasValue()) << (opened ? "" : base::logDescription(opened.error()));
        // EXPECT_TRUE does not stop the test, so a failed open comes back as null and the caller's
        // ASSERT_TRUE has to end it.
        return opened ? *opened : nullptr;
    }

    // gtest builds a new fixture for every test, so changes to the world do not leak between
    // tests. Within a test they stay, and loops have to reset what an earlier case left behind.
    FakeCameraWorld world;
};

// Both cameras share vendor and product, so the port decides. In 0x013000001a2b5c01 the upper half
// 01300000 holds bus 1 and port 3, and the lower half holds vendor 1a2b and product 5c01.
TEST_F(UVCDeviceTest, OpenFindsTheCameraAtItsPortAmongTwoOfTheSameModel) {
    // Same model on port 3, its metadata node numbered below its capture node.
    world.addDevice({.name = "1-3", .devpath = "3", .product = "Zweitkamera",
                     .nodes = {"video4", "video3"}});
    // A differing maximum shows which node a device really reads: 500 from the first camera, 400
    // from the second.
    world.node("video4").controls[V4L2_CID_ZOOM_ABSOLUTE].maximum = 400;
    const std::shared_ptr<UVCDevice> first = openWebcam();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name(), "Testkamera HD");
    EXPECT_EQ(first->interfaceNumber(), 0);
    EXPECT_EQ(first->cameraTerminal(), (UVCUnit{1, 0x020a0e}));
    EXPECT_EQ(first->processingUnit(), (UVCUnit{2, 0x155b}));
    EXPECT_EQ(first->supportedControls().size(), 12u);
    EXPECT_FALSE(first->supports(control("gain")));
    EXPECT_EQ(first->get(control("zoom"), UVCRequest::getMax), 500);

    auto second = UVCDevice::open("0x013000001a2b5c01", world.system());
    ASSERT_TRUE(second.hasValue());
    EXPECT_EQ((*second)->name(), "Zweitkamera");
    EXPECT_EQ((*second)->get(control("zoom"), UVCRequest::getMax), 400);
}

// An id can fail in stages: it is not in the USB form, no such device is plugged in, the device
// has no video control interface, or it has no node that captures pictures.
TEST_F(UVCDeviceTest, OpenFailures) {
    world.addDevice({.name = "1-5", .devpath = "5", .idProduct = "0005",
                     .interfaces = {{0, 0x01, 0x01}}});
    world.addDevice({.name = "1-6", .devpath = "6", .idProduct = "0006", .nodes = {}});
    world.addDevice({.name = "1-7", .devpath = "7", .idProduct = "0007", .nodes = {"video7"}});
    // The node exists but delivers metadata alone, which must end in the same error as having no
    // node at all.
    world.node("video7").capabilities = V4L2_CAP_META_CAPTURE;
    struct Case {
        const char* id;
        std::error_code error;
    };
    // The second id lacks the upper half with bus and port, so it is refused as malformed. The
    // third has a known model at an unused port, the fourth an unknown product; both are well
    // formed and thus merely not found.
    const Case cases[] = {
        {"test:muster", base::errorCode(UVCError::notUsbCamera)},
        {"0x1a2b5c01", base::errorCode(UVCError::notUsbCamera)},
        {"0x011500001a2b5c01", base::errorCode(UVCError::notFound)},
        {"0x011400001a2b5c02", base::errorCode(UVCError::notFound)},
        {"0x015000001a2b0005", base::errorCode(UVCError::noVideoControl)},
        {"0x016000001a2b0006", base::errorCode(UVCError::noCaptureNode)},
        {"0x017000001a2b0007", base::errorCode(UVCError::noCaptureNode)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto opened = UVCDevice::open(c.id, world.system());
        // Has to be an ASSERT, because error() is meaningful only on a failed result.
        ASSERT_FALSE(opened.hasValue());
        EXPECT_EQ(opened.error(), c.error);
    }
    EXPECT_EQ(base::logDescription(base::errorCode(UVCError::notFound)),
              "UVC 2: Die USB-Kamera wurde nicht gefunden.");

    // A system error on opening is passed on as the plain errno in the generic category, not
    // translated into a UVCError.
    world.setOpenError(EACCES);
    auto denied = UVCDevice::open(webcamID, world.system());
    ASSERT_FALSE(denied.hasValue());
    EXPECT_EQ(denied.error(), std::error_code(EACCES, std::generic_category()));
}

TEST_F(UVCDeviceTest, NameWithoutProductIsUsbKamera) {
    world.addDevice({.name = "1-8", .devpath = "8", .product = std::nullopt,
                     .nodes = {"video8"}});
    auto opened = UVCDevice::open("0x018000001a2b5c01", world.system());
    ASSERT_TRUE(opened.hasValue());
    EXPECT_EQ((*opened)->name(), "USB-Kamera");
}

TEST_F(UVCDeviceTest, GetReadsTheV4l2ControlAsTheWireWould) {
    // V4L2 reports -1, but contrast is unsigned and two bytes wide on the wire: 0xffff, which
    // reads as 65535. Brightness is signed, so the same two bytes stay -1 there.
    world.node("video0").controls[V4L2_CID_CONTRAST].minimum = -1;
    const std::shared_ptr<UVCDevice> device = openWebcam();
    ASSERT_TRUE(device);
    struct Case {
        const char* id;
        UVCRequest request;
        std::optional<std::int64_t> value;
    };
    const Case cases[] = {
        {"brightness", UVCRequest::getMin, -64},
        {"brightness", UVCRequest::getMax, 64},
        {"brightness", UVCRequest::getRes, 1},
        {"brightness", UVCRequest::getDef, 0},
        {"brightness", UVCRequest::getCur, -1},
        {"whiteBalance", UVCRequest::getMax, 6500},
        {"exposureTime", UVCRequest::getDef, 250},
        // an unsigned control keeps its two bytes
        {"contrast", UVCRequest::getMin, 65535},
        {"powerLine", UVCRequest::getCur, 1},
        {"brightness", UVCRequest::setCur, std::nullopt},
        {"brightness", static_cast<UVCRequest>(0x85), std::nullopt},
        // offered by the descriptors but not by the driver
        {"focus", UVCRequest::getCur, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << static_cast<int>(c.request));
        EXPECT_EQ(device->get(control(c.id), c.request), c.value);
    }
    // Refused or unsupported reads must not count as an unplugged camera.
    EXPECT_FALSE(device->isGone());
}

// V4L2 numbers the modes 0 to 3, while UVC gives each mode a bit: 0 is 2, 1 is 1, 2 is 4 and 3 is
// 8. GET_CUR returns the bit of the current mode and GET_RES the bits of all menu items, so the
// menu {1, 3} gives 1 + 8 = 0x09.
TEST_F(UVCDeviceTest, AutoExposureReadsAsModeBitmap) {
    struct Case {
        std::set<std::uint32_t> menu;
        std::int32_t current;
        std::int64_t cur;
        std::int64_t res;
    };
    const Case cases[] = {
        {{1, 3}, 3, 8, 0x09},
        {{0, 1}, 0, 2, 0x03},
        {{1}, 1, 1, 0x01},
        {{0, 1, 2, 3}, 2, 4, 0x0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cur);
        auto& exposure = world.node("video0").controls[V4L2_CID_EXPOSURE_AUTO];
        exposure.menuItems = c.menu;
        exposure.current = c.current;
        const std::shared_ptr<UVCDevice> device = openWebcam();
        ASSERT_TRUE(device);
        EXPECT_EQ(device->get(control("autoExposure"), UVCRequest::getCur), c.cur);
        EXPECT_EQ(device->get(control("autoExposure"), UVCRequest::getRes), c.res);
        // The default is not checked against the menu: it reads 8 even where item 3 is not
        // offered.
        EXPECT_EQ(device->get(control("autoExposure"), UVCRequest::getDef), 8);
    }
}

// Off writes manual. On looks at the GET_RES bitmap: aperture priority if offered, automatic for
// 0x03, and aperture priority again when the bitmap names neither or cannot be read.
TEST_F(UVCDeviceTest, WritingTheAutoExposureToggleChoosesAMode) {
    struct Case {
        const char* what;
        std::set<std::uint32_t> menu;
        int queryError;
        std::int64_t stored;
        std::int32_t menuWritten;
    };
    const Case cases[] = {
        {"0x09 on", {1, 3}, 0, 1, V4L2_EXPOSURE_APERTURE_PRIORITY},
        {"0x03 on", {0, 1}, 0, 1, V4L2_EXPOSURE_AUTO},
        {"0x01 on", {1}, 0, 1, V4L2_EXPOSURE_APERTURE_PRIORITY},
        {"GET_RES fails, on", {0, 1}, EIO, 1, V4L2_EXPOSURE_APERTURE_PRIORITY},
        {"any other value is on", {0, 1}, 0, 7, V4L2_EXPOSURE_AUTO},
        {"0x09 off", {1, 3}, 0, 0, V4L2_EXPOSURE_MANUAL},
        {"GET_RES fails, off", {1, 3}, EIO, 0, V4L2_EXPOSURE_MANUAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uvctest::FakeNodeState& node = world.node("video0");
        node.controls[V4L2_CID_EXPOSURE_AUTO].menuItems = c.menu;
        // Assigned in every round, also when 0, because the node keeps the EIO of the case before.
        node.queryErrors = c.queryError;
        node.written.clear();
        const std::shared_ptr<UVCDevice> device = openWebcam();
        ASSERT_TRUE(device);
        EXPECT_TRUE(device->write(control("autoExposure"), c.stored));
        EXPECT_EQ(node.written, (Written{{V4L2_CID_EXPOSURE_AUTO, c.menuWritten}}));
    }
}

// Values are cut to the control's width, not clamped to its range: 70000 - 65536 = 4464 is written
// although zoom ends at 500, and 40000 - 65536 = -25536 for signed brightness. Exposure time has
// four unsigned bytes, so 3000000000 and -1 (4294967295) exceed V4L2's signed 32 bits and are
// refused. Auto exposure takes one mode bit, so 3 is refused.
TEST_F(UVCDeviceTest, SetCutsTheValueAndRefusesWhatV4l2CannotTake) {
    world.node("video0").setErrors[V4L2_CID_SHARPNESS] = EINVAL;
    const std::shared_ptr<UVCDevice> device = openWebcam();
    ASSERT_TRUE(device);
    struct Case {
        const char* id;
        UVCRequest request;
        std::int64_t value;
        std::optional<std::int32_t> written;
    };
    const Case cases[] = {
        {"zoom", UVCRequest::setCur, 300, 300},
        {"brightness", UVCRequest::setCur, -1, -1},
        {"zoom", UVCRequest::setCur, 70000, 4464},
        {"brightness", UVCRequest::setCur, 40000, -25536},
        {"exposureTime", UVCRequest::setCur, 3000000000, std::nullopt},
        {"exposureTime", UVCRequest::setCur, -1, std::nullopt},
        {"autoExposure", UVCRequest::setCur, 8, V4L2_EXPOSURE_APERTURE_PRIORITY},
        {"autoExposure", UVCRequest::setCur, 3, std::nullopt},
        {"zoom", UVCRequest::getCur, 300, std::nullopt},
        {"sharpness", UVCRequest::setCur, 2, std::nullopt},
        {"gain", UVCRequest::setCur, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.value);
        uvctest::FakeNodeState& node = world.node("video0");
        node.written.clear();
        EXPECT_EQ(device->set(control(c.id), c.request, c.value), c.written.has_value());
        if (c.written) {
            EXPECT_EQ(node.written, (Written{{v4l2ControlID(control(c.id)), *c.written}}));
        } else {
            // A refusal must leave no trace on the node, whether the device or the driver said no.
            EXPECT_TRUE(node.written.empty());
        }
    }
    EXPECT_FALSE(device->isGone());
}

// The node offers all webcam controls, so the refusals come from the missing camera terminal and
// not from the driver. Brightness belongs to the processing unit and still works.
TEST_F(UVCDeviceTest, AbsentUnitRefusesWithoutAsking) {
    auto state = std::make_shared<uvctest::FakeNodeState>();
    state->controls = uvctest::webcamControls();
    auto node = std::make_unique<uvctest::FakeNode>(state, std::make_shared<std::mutex>());
    UVCDevice device("Ohne Terminal", 0, UVCUnits{std::nullopt, UVCUnit{2, 0x155b}},
                     std::move(node));
    EXPECT_EQ(device.get(control("zoom"), UVCRequest::getCur), std::nullopt);
    EXPECT_FALSE(device.set(control("zoom"), UVCRequest::setCur, 200));
    EXPECT_FALSE(device.write(control("autoExposure"), 1));
    EXPECT_EQ(device.get(control("brightness"), UVCRequest::getCur), -1);
    EXPECT_EQ(device.supportedControls().front().id, "autoWhiteBalance");
}

// ENODEV and ENOENT mean the camera is gone; EIO fails the call but leaves the device usable.
TEST_F(UVCDeviceTest, UnpluggedCameraIsGone) {
    for (int error : {ENODEV, ENOENT}) {
        SCOPED_TRACE(error);
        // Clears the error left by the previous round, which would otherwise make the reopening
        // fail.
        world.node("video0").allErrors = 0;
        const std::shared_ptr<UVCDevice> device = openWebcam();
        ASSERT_TRUE(device);
        world.node("video0").allErrors = EIO;
        EXPECT_EQ(device->get(control("zoom"), UVCRequest::getCur), std::nullopt);
        EXPECT_FALSE(device->isGone());
        world.node("video0").allErrors = error;
        EXPECT_FALSE(device->write(control("zoom"), 200));
        EXPECT_TRUE(device->isGone());
    }
}

}  // namespace
}  // namespace tessora
