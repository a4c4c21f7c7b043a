/*
 * Drives the controller against the fake machine and judges it by three things: the writes that
 * reached the node, the log lines and the number of opens. apply() works on the controller's
 * queue, so tests wait for that queue before they look. device() answers directly and shares its
 * cache with apply(), which lets a test hold a handle and compare it with a later one. The tests
 * cover write order, refusals, and when a cached device is kept, dropped or looked up again.
 */
#include "NorvKamera/camera/UVCController.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/Log.h"
#include "FakeUvcCamera.h"

namespace tessora {
namespace {

using uvctest::FakeCameraWorld;
using uvctest::FakeUsbDevice;
using uvctest::webcamID;
using Lines = std::vector<std::string>;
using Written = std::vector<std::pair<std::uint32_t, std::int32_t>>;

class UVCControllerTest : public ::testing::Test {
protected:
    // Queues an empty task behind the apply and waits for it, so the writes and log lines are
    // complete on return. Reading them straight after apply() would race with the queue.
    void applyAndWait(std::string id, std::map<std::string, std::int64_t> values) {
        controller.apply(std::move(id), std::move(values));
        ASSERT_TRUE(controller.queue().sync([] {}));
    }

    // Declared first, so it captures from before the controller exists until after it is
    // destroyed.
    base::LogCapture log;
    // Must stand before the controller, which is built from world.system() and whose opener points
    // back to the world. Members are destroyed in reverse, so the controller goes first.
    FakeCameraWorld world;
    UVCController controller{world.system()};
};

// A camera in automatic exposure may refuse an exposure time, so the modes have to be switched
// first. The values arrive in a map sorted by id, where brightness would precede exposureTime; the
// expected order is the automatic modes, then the rest in table order.
TEST_F(UVCControllerTest, ApplyWritesAutomaticModesBeforeManualValues) {
    world.addDevice(FakeUsbDevice{});
    applyAndWait(webcamID, {{"exposureTime", 200},
                            {"autoExposure", 0},
                            {"zoom", 300},
                            {"brightness", -1},
                            {"autoFocus", 1},
                            {"focus", 10},  // the camera has no absolute focus
                            {"gain", 5},    // nor gain
                            {"hue", 4}});
    // The stored 0 for autoExposure arrives as the menu entry for manual. The controls this camera
    // lacks and the unknown hue are absent from the writes.
    EXPECT_EQ(world.node("video0").written, (Written{{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL},
                                                     {V4L2_CID_FOCUS_AUTO, 1},
                                                     {V4L2_CID_EXPOSURE_ABSOLUTE, 200},
                                                     {V4L2_CID_BRIGHTNESS, -1},
                                                     {V4L2_CID_ZOOM_ABSOLUTE, 300}}));
    // The whole log is compared: one notice for the found camera with its 12 controls, and no
    // error for the three skipped values.
    EXPECT_EQ(log.lines(), Lines{"notice uvc UVC: Testkamera HD, 12 Regler"});
}

// The log shows the stored 1 for autoExposure, not the menu number the camera would get for it.
// Two different errno values, one on an automatic mode and one on a manual value, show that
// neither ends the run.
TEST_F(UVCControllerTest, RefusedControlIsLoggedWithItsStoredValueAndTheRestFollows) {
    world.addDevice(FakeUsbDevice{});
    world.node("video0").setErrors[V4L2_CID_EXPOSURE_AUTO] = EIO;
    world.node("video0").setErrors[V4L2_CID_CONTRAST] = ERANGE;
    applyAndWait(webcamID, {{"autoExposure", 1}, {"contrast", 40}, {"saturation", 50}});
    EXPECT_EQ(world.node("video0").written, (Written{{V4L2_CID_SATURATION, 50}}));
    EXPECT_EQ(log.lines(), (Lines{"notice uvc UVC: Testkamera HD, 12 Regler",
                                  "error uvc UVC: autoExposure = 1 abgelehnt",
                                  "error uvc UVC: contrast = 40 abgelehnt"}));
}

// An empty set of values must not open a camera even when the id is valid. The other two ids are
// no USB identities, so their values have nowhere to go.
TEST_F(UVCControllerTest, NothingToApplyOpensNothing) {
    world.addDevice(FakeUsbDevice{});
    applyAndWait(webcamID, {});
    applyAndWait("test:muster", {{"zoom", 300}});
    applyAndWait("file:/tmp/clip.mp4", {{"zoom", 300}});
    EXPECT_EQ(world.opens(), 0);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(UVCControllerTest, FoundDeviceIsKept) {
    world.addDevice(FakeUsbDevice{});
    const std::shared_ptr<UVCDevice> first = controller.device(webcamID);
    ASSERT_TRUE(first);
    EXPECT_EQ(controller.device(webcamID), first);
    // One open for two lookups, and for a device with two nodes: video0 already suits, so video1
    // is not tried.
    EXPECT_EQ(world.opens(), 1);
}

// A camera that could not be opened once (not yet enumerated, busy, no permission yet) must be
// searched again, or it would stay without its settings until the app restarts.
TEST_F(UVCControllerTest, FailedLookupIsNotCached) {
    // The first failure is a missing device, the second below a present one that cannot be opened.
    // Neither may leave an entry behind.
    EXPECT_EQ(controller.device(webcamID), nullptr);
    world.addDevice(FakeUsbDevice{});
    world.setOpenError(EBUSY);
    EXPECT_EQ(controller.device(webcamID), nullptr);
    world.setOpenError(0);
    ASSERT_TRUE(controller.device(webcamID));
    applyAndWait(webcamID, {{"zoom", 150}});
    EXPECT_EQ(world.node("video0").written, (Written{{V4L2_CID_ZOOM_ABSOLUTE, 150}}));
}

// An unplugged camera's handle only fails; after replugging, the camera must be opened afresh.
TEST_F(UVCControllerTest, DeviceThatWentAwayIsOpenedAgain) {
    world.addDevice(FakeUsbDevice{});
    // Both errors count as a camera that is gone. The second round starts with the device that the
    // first round reopened.
    for (int error : {ENODEV, ENOENT}) {
        SCOPED_TRACE(error);
        const std::shared_ptr<UVCDevice> before = controller.device(webcamID);
        ASSERT_TRUE(before);
        // Set after the lookup, since the handle has to be open before the camera disappears.
        world.node("video0").allErrors = error;
        applyAndWait(webcamID, {{"zoom", 300}});
        EXPECT_TRUE(before->isGone());
        // the controller no longer holds the dead handle
        EXPECT_EQ(before.use_count(), 1);
        world.node("video0").allErrors = 0;
        const std::shared_ptr<UVCDevice> after = controller.device(webcamID);
        ASSERT_TRUE(after);
        // The old handle is still held here, so its address cannot be reused and the comparison
        // really means a new device.
        EXPECT_NE(after, before);
        EXPECT_TRUE(after->write(*UVCControl::find("zoom"), 300));
    }
    // A plain refusal keeps the device.
    const std::shared_ptr<UVCDevice> kept = controller.device(webcamID);
    // EINVAL concerns this one control and says nothing about the camera, so reopening would gain
    // nothing.
    world.node("video0").setErrors[V4L2_CID_ZOOM_ABSOLUTE] = EINVAL;
    applyAndWait(webcamID, {{"zoom", 300}});
    EXPECT_EQ(controller.device(webcamID), kept);
}

TEST_F(UVCControllerTest, UnpluggedCameraLeavesNoEntry) {
    world.addDevice(FakeUsbDevice{});
    ASSERT_TRUE(controller.device(webcamID));
    world.node("video0").allErrors = ENODEV;
    // With the folder gone as well, the next lookup has nothing to find and must return null
    // rather than the old handle.
    world.removeDevice("1-1.4");
    applyAndWait(webcamID, {{"zoom", 300}});
    EXPECT_EQ(controller.device(webcamID), nullptr);
    // The node's state outlives the removed folder and addDevice() does not reset it, so the error
    // has to be cleared by hand.
    world.node("video0").allErrors = 0;
    world.addDevice(FakeUsbDevice{});
    EXPECT_TRUE(controller.device(webcamID));
}

TEST_F(UVCControllerTest, ForgetDropsTheCachedDevice) {
    world.addDevice(FakeUsbDevice{});
    const std::shared_ptr<UVCDevice> before = controller.device(webcamID);
    ASSERT_TRUE(before);
    controller.forget(webcamID);
    // An id that was not looked up before; forgetting it must do nothing.
    controller.forget("0x019000001a2b5c01");
    const std::shared_ptr<UVCDevice> after = controller.device(webcamID);
    EXPECT_NE(after, before);
    EXPECT_EQ(world.opens(), 2);
}

TEST_F(UVCControllerTest, LookupsRunOneAtATime) {
    world.addDevice(FakeUsbDevice{});
    // Keeps the first open running long enough for the other threads to arrive while it is still
    // in progress.
    world.setOpenDelay(std::chrono::milliseconds(20));
    // Sized in advance, so each thread writes its own element and the vector never moves.
    std::vector<std::shared_ptr<UVCDevice>> found(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < found.size(); ++i) {
        threads.emplace_back([this, &found, i] { found[i] = controller.device(webcamID); });
    }
    // A fifth caller, this one on the controller's queue, so both ways to a device have to share
    // the same lookup.
    controller.apply(webcamID, {{"zoom", 300}});
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(controller.queue().sync([] {}));
    // Five callers and one open: the later ones wait and take the cached device. Running one after
    // another without the cache would give 5 here and still 1 below.
    EXPECT_EQ(world.opens(), 1);
    EXPECT_EQ(world.mostOpensAtOnce(), 1);
    for (const auto& device : found) EXPECT_EQ(device, found.front());
}

TEST_F(UVCControllerTest, SharedControllerWorksOnItsQueue) {
    // Repeated calls must return the same object, or each would have its own queue and its own
    // cache.
    EXPECT_EQ(&UVCController::shared(), &UVCController::shared());
    EXPECT_EQ(UVCController::shared().queue().label(), "software.ombrelon.tessora.uvc");
}

}  // namespace
}  // namespace tessora
