/*
 * Builds the root path and node opener that UVCSystem asks for, so the real lookup and control
 * code runs without hardware. addDevice() writes the attribute files and registers one state per
 * node name; the opener from system() finds that state by name and wraps it in a new node. Opening
 * a name twice gives two nodes over the same state, so values, errors and the write log survive a
 * reopen. One mutex guards the node map and the states the nodes use, while the open counters and
 * open settings are atomics. The world must outlive every UVCSystem it hands out, because the
 * opener keeps a pointer to it.
 */
#pragma once
// A pretend machine for the USB camera controls: a sysfs tree in a temporary folder and fake
// V4L2 control nodes that behave like a webcam's capture node. Tests set failures on a node's
// state and read back what was written.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <linux/videodev2.h>

#include <gtest/gtest.h>

#include "base/Bytes.h"
#include "base/Files.h"
#include "NorvKamera/camera/UVCDevice.h"
#include "NorvKamera/camera/V4l2ControlNode.h"

namespace tessora::uvctest {

namespace fs = std::filesystem;

// The path starts at the source directory, so the tests may run from any working directory. A
// missing fixture fails the running test but does not stop it: the caller goes on with empty
// bytes.
inline base::Bytes webcamDescriptors() {
    auto bytes = base::readFile(fs::path(TESSORA_SOURCE_DIR) /
                                "tests/fixtures/uvc/webcam-descriptors.bin");
    EXPECT_TRUE(bytes.hasValue());
    return bytes ? *bytes : base::Bytes{};
}

// Members are filled by position in webcamControls(), so their order matters. The defaults
// describe a control whose range is the single value 0.
struct FakeControl {
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    std::int32_t step = 1;
    std::int32_t defaultValue = 0;
    std::int32_t current = 0;
    // Empty means an integer control. Otherwise the range may have gaps: minimum 0 and maximum 3
    // with items {1, 3} makes queryMenu() refuse 0 and 2.
    std::set<std::uint32_t> menuItems;  // a menu control lists only these
};

// What one capture node holds and what was done to it; shared with the test.
struct FakeNodeState {
    // The default is a capture node without controls; addDevice() replaces this for the metadata
    // nodes.
    std::uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    std::map<std::uint32_t, FakeControl> controls;
    // The errno values here are positive, as the node methods return them directly; 0 is success.
    std::map<std::uint32_t, int> setErrors;   // S_CTRL of that control fails with it
    int queryErrors = 0;                      // every QUERYCTRL fails with it
    // Checked before the other errors in each request, so it hides queryErrors and setErrors while
    // it is set.
    int allErrors = 0;                        // every request fails with it (an unplugged camera)
    // Accepted writes in order, as (control id, value). Refused ones are not recorded, so a test
    // can compare the whole list.
    std::vector<std::pair<std::uint32_t, std::int32_t>> written;
};

// The controls a typical webcam driver offers for the fixture's units.
inline std::map<std::uint32_t, FakeControl> webcamControls() {
    // Each row is minimum, maximum, step, default, current, menu items. Absolute focus and gain
    // are left out on purpose, which gives the tests controls the camera lacks. Brightness
    // currently holds -1 with a default of 0, so a lost sign or a mix-up of the two values shows.
    // The exposure menu has just manual (1) and aperture priority (3).
    return {
        {V4L2_CID_EXPOSURE_AUTO, {0, 3, 1, 3, 3, {1, 3}}},
        {V4L2_CID_EXPOSURE_ABSOLUTE, {3, 2047, 1, 250, 250, {}}},
        {V4L2_CID_AUTO_WHITE_BALANCE, {0, 1, 1, 1, 1, {}}},
        {V4L2_CID_WHITE_BALANCE_TEMPERATURE, {2000, 6500, 1, 4000, 4000, {}}},
        {V4L2_CID_FOCUS_AUTO, {0, 1, 1, 1, 1, {}}},
        {V4L2_CID_BRIGHTNESS, {-64, 64, 1, 0, -1, {}}},
        {V4L2_CID_CONTRAST, {0, 95, 1, 32, 32, {}}},
        {V4L2_CID_SATURATION, {0, 100, 1, 64, 64, {}}},
        {V4L2_CID_SHARPNESS, {0, 7, 1, 3, 3, {}}},
        {V4L2_CID_BACKLIGHT_COMPENSATION, {0, 2, 1, 1, 1, {}}},
        {V4L2_CID_POWER_LINE_FREQUENCY, {0, 2, 1, 1, 1, {0, 1, 2}}},
        {V4L2_CID_ZOOM_ABSOLUTE, {100, 500, 1, 100, 100, {}}},
    };
}

// Each request takes the mutex for its whole run, so a test holding lock() can change several
// fields without a request seeing half of them.
class FakeNode final : public V4l2ControlNode {
public:
    // Both pointers are shared, so an open node keeps its state and mutex alive even if the world
    // is destroyed first.
    FakeNode(std::shared_ptr<FakeNodeState> state, std::shared_ptr<std::mutex> sperre)
        : m_state(std::move(state)), sperre(std::move(sperre)) {}

    int queryCapabilities(v4l2_capability& capabilities) override {
        const std::lock_guard<std::mutex> guard(*sperre);
        if (m_state->allErrors != 0) return m_state->allErrors;
        // V4L2_CAP_DEVICE_CAPS tells the caller that device_caps is filled in. Without that flag,
        // V4L2 gives device_caps no meaning and a caller would have to use the general field.
        capabilities.capabilities = m_state->capabilities | V4L2_CAP_DEVICE_CAPS;
        capabilities.device_caps = m_state->capabilities;
        return 0;
    }
    int queryControl(v4l2_queryctrl& control) override {
        const std::lock_guard<std::mutex> guard(*sperre);
        if (m_state->allErrors != 0) return m_state->allErrors;
        if (m_state->queryErrors != 0) return m_state->queryErrors;
        // An unknown control is reported as EINVAL, which is V4L2's answer for an id the driver
        // does not have.
        const FakeControl* fake = find(control.id);
        if (fake == nullptr) return EINVAL;
        control.minimum = fake->minimum;
        control.maximum = fake->maximum;
        control.step = fake->step;
        control.default_value = fake->defaultValue;
        // The type follows from the item list: the exposure control with {1, 3} reports a menu,
        // zoom with no items an integer. Fields not assigned here keep what the caller passed in.
        control.type = fake->menuItems.empty() ? V4L2_CTRL_TYPE_INTEGER : V4L2_CTRL_TYPE_MENU;
        return 0;
    }
    int queryMenu(v4l2_querymenu& item) override {
        const std::lock_guard<std::mutex> guard(*sperre);
        if (m_state->allErrors != 0) return m_state->allErrors;
        const FakeControl* fake = find(item.id);
        // An integer control has no items, so any menu query on it ends here too.
        if (fake == nullptr || fake->menuItems.count(item.index) == 0) return EINVAL;
        return 0;
    }
    int getControl(v4l2_control& control) override {
        const std::lock_guard<std::mutex> guard(*sperre);
        if (m_state->allErrors != 0) return m_state->allErrors;
        const FakeControl* fake = find(control.id);
        if (fake == nullptr) return EINVAL;
        control.value = fake->current;
        return 0;
    }
    int setControl(v4l2_control& control) override {
        const std::lock_guard<std::mutex> guard(*sperre);
        if (m_state->allErrors != 0) return m_state->allErrors;
        // Looked up before the control itself, so a test can set an errno even for a control the
        // camera does not offer.
        if (const auto error = m_state->setErrors.find(control.id);
            error != m_state->setErrors.end()) {
            return error->second;
        }
        auto fake = m_state->controls.find(control.id);
        if (fake == m_state->controls.end()) return EINVAL;
        // The value is stored as given, without clamping to minimum and maximum. A test therefore
        // sees exactly what the caller sent.
        fake->second.current = control.value;
        m_state->written.emplace_back(control.id, control.value);
        return 0;
    }

private:
    // The caller must already hold the mutex; it is not recursive, so locking here would deadlock.
    // The pointer refers into the map and is used before the lock is released.
    const FakeControl* find(std::uint32_t id) const {
        const auto fake = m_state->controls.find(id);
        return fake == m_state->controls.end() ? nullptr : &fake->second;
    }

    std::shared_ptr<FakeNodeState> m_state;
    std::shared_ptr<std::mutex> sperre;
};

// One USB device as sysfs shows it.
struct FakeUsbDevice {
    std::string name = "1-1.4";  // the kernel's name, "<bus>-<ports>"
    unsigned busnum = 1;
    std::string devpath = "1.4";
    std::string idVendor = "1a2b";
    std::string idProduct = "5c01";
    // Without a value no product file is written, as with a device that reports no product string.
    std::optional<std::string> product = "Testkamera HD";
    base::Bytes descriptors = webcamDescriptors();
    // Interfaces as (number, class, subclass); each video control one gets `nodes`.
    std::vector<std::tuple<int, int, int>> interfaces{{0, 0x0e, 0x01}, {1, 0x0e, 0x02}};
    // The first is the capture node with the webcam's controls, the others metadata nodes.
    std::vector<std::string> nodes{"video0", "video1"};
};

// Reads as location 0x01140000 (bus 1, then ports 1 and 4), vendor 1a2b, product 5c01. It must
// stay in step with the defaults of FakeUsbDevice.
inline constexpr const char* webcamID = "0x011400001a2b5c01";

class FakeCameraWorld {
public:
    FakeCameraWorld() {
        std::string pattern = (fs::temp_directory_path() / "uvc-sysfs-XXXXXX").string();
        // mkdtemp replaces the X characters in the string itself, so pattern holds the real folder
        // name afterwards. That is why the root is assigned after this call.
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        fs::create_directories(devices());
        // A root hub and a keyboard, which the search walks past.
        addDevice({.name = "usb1", .busnum = 1, .devpath = "0", .idVendor = "1d6b",
                   .idProduct = "0002", .product = "xHCI Host Controller", .descriptors = {},
                   .interfaces = {{0, 0x09, 0x00}}, .nodes = {}});
        addDevice({.name = "1-2", .busnum = 1, .devpath = "2", .idVendor = "1a2b",
                   .idProduct = "7e10", .product = "Tastatur", .descriptors = {},
                   .interfaces = {{0, 0x03, 0x01}}, .nodes = {}});
    }
    ~FakeCameraWorld() { fs::remove_all(m_root); }
    FakeCameraWorld(const FakeCameraWorld&) = delete;
    FakeCameraWorld& operator=(const FakeCameraWorld&) = delete;

    // Must be the same relative path the lookup appends to UVCSystem::sysfs.
    fs::path devices() const { return m_root / "bus/usb/devices"; }

    // Adds the device; a node a test already set up keeps its state.
    void addDevice(const FakeUsbDevice& device) {
        const fs::path folder = devices() / device.name;
        fs::create_directories(folder);
        // Kernel attribute files end in a newline, so the reader has to cope with one here as
        // well.
        write(folder / "busnum", std::to_string(device.busnum) + "\n");
        write(folder / "devpath", device.devpath + "\n");
        write(folder / "idVendor", device.idVendor + "\n");
        write(folder / "idProduct", device.idProduct + "\n");
        if (device.product) write(folder / "product", *device.product + "\n");
        // Raw bytes without an added newline; an extra byte would become part of the descriptor
        // data.
        write(folder / "descriptors", base::toString(device.descriptors));
        for (const auto& [number, kind, subclass] : device.interfaces) {
            // Follows the kernel's naming for configuration 1: device 1-1.4 with interface 0 gives
            // 1-1.4:1.0.
            const fs::path interface =
                folder / (device.name + ":1." + std::to_string(number));
            fs::create_directories(interface);
            write(interface / "bInterfaceNumber", hex(number) + "\n");
            write(interface / "bInterfaceClass", hex(kind) + "\n");
            write(interface / "bInterfaceSubClass", hex(subclass) + "\n");
            // 0x0e with 0x01 is the video control interface. Other interfaces, including the
            // streaming one, get their attribute files but no video4linux folder.
            if (kind != 0x0e || subclass != 0x01) continue;
            for (const std::string& node : device.nodes) {
                fs::create_directories(interface / "video4linux" / node);
                const std::lock_guard<std::mutex> guard(*sperre);
                // Keeps errors and written values across unplugging and replugging. A test that
                // set allErrors must clear it before the camera works again.
                if (m_nodes.count(node) != 0) continue;
                auto state = std::make_shared<FakeNodeState>();
                // Position decides the role, not the name: with {"video0", "video1"} the first
                // becomes the capture node.
                if (node == device.nodes.front()) {
                    state->controls = webcamControls();
                } else {
                    state->capabilities = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
                }
                m_nodes[node] = state;
            }
        }
    }

    // Deletes the folder only. The node states remain, so an open handle keeps answering until a
    // test sets allErrors on its node.
    void removeDevice(const std::string& name) { fs::remove_all(devices() / name); }

    // The node's state; the test changes it under lock() while a device may use it.
    FakeNodeState& node(const std::string& name) {
        const std::lock_guard<std::mutex> guard(*sperre);
        auto& state = m_nodes[name];
        // A name not seen before gets a capture state without controls, and a later addDevice()
        // leaves that state as it is.
        if (!state) state = std::make_shared<FakeNodeState>();
        return *state;
    }
    // Get the reference from node() before taking this lock. node() locks the same mutex, so
    // calling it while holding the lock would deadlock.
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(*sperre); }

    // Opening fails with this errno while it is set.
    void setOpenError(int error) { m_openError = error; }
    // Each open takes this long, so that overlapping lookups would show.
    void setOpenDelay(std::chrono::milliseconds delay) { m_openDelay = delay; }
    // Counts attempts, including those that then fail with the open error or with ENOENT.
    int opens() const { return m_opens.load(); }
    int mostOpensAtOnce() const { return m_mostAtOnce.load(); }

    UVCSystem system() {
        UVCSystem system;
        system.sysfs = m_root;
        system.openNode = [this](std::string_view name)
            -> base::Expected<std::unique_ptr<V4l2ControlNode>, int> {
            const int atOnce = ++m_openNow;
            int most = m_mostAtOnce.load();
            // Raises the maximum without a lock. A failed exchange reloads most, so the loop ends
            // once this thread has stored its count or another has stored one at least as high.
            while (atOnce > most && !m_mostAtOnce.compare_exchange_weak(most, atOnce)) {
            }
            ++m_opens;
            // The delay lies between counting up and counting down, so two overlapping opens reach
            // a count of 2. The mutex is not held yet, so other work on the states goes on
            // meanwhile.
            std::this_thread::sleep_for(m_openDelay.load());
            --m_openNow;
            if (const int error = m_openError.load(); error != 0) return base::unexpected(error);
            const std::lock_guard<std::mutex> guard(*sperre);
            const auto state = m_nodes.find(std::string(name));
            // A name no device registered behaves like a missing device file.
            if (state == m_nodes.end()) return base::unexpected(ENOENT);
            return std::unique_ptr<V4l2ControlNode>(
                std::make_unique<FakeNode>(state->second, sperre));
        };
        return system;
    }

private:
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string hex(int value) {
        // Holds up to seven digits and the terminator, ample for interface numbers and class
        // codes; 14 becomes "0e", zero padded as in sysfs.
        char text[8];
        std::snprintf(text, sizeof text, "%02x", value);
        return text;
    }

    fs::path m_root;
    // Shared with each opened node, as a node may still lock it after the world is gone.
    std::shared_ptr<std::mutex> sperre = std::make_shared<std::mutex>();
    std::map<std::string, std::shared_ptr<FakeNodeState>> m_nodes;
    // Atomic because a test may change it while the opener runs on another thread.
    std::atomic<int> m_openError{0};
    std::atomic<std::chrono::milliseconds> m_openDelay{std::chrono::milliseconds(0)};
    std::atomic<int> m_opens{0};
    std::atomic<int> m_openNow{0};
    std::atomic<int> m_mostAtOnce{0};
};

}  // namespace tessora::uvctest
