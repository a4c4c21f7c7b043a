/*
 * Carries camera control requests to a V4L2 device node and translates controls and exposure modes
 * into V4L2 terms. Opening a path yields a node object that owns the descriptor and turns each
 * request into one ioctl result, 0 or an errno. The translations are lookups in two constant
 * tables and need no open node.
 */
#include "NorvKamera/camera/V4l2ControlNode.h"

#include <array>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tessora {

namespace {

class DeviceNode final : public V4l2ControlNode {
public:
    // Takes over an open descriptor, which the destructor closes; opening is left to
    // openV4l2ControlNode, so m_fd is valid for the whole life of the object.
    explicit DeviceNode(int fd) : m_fd(fd) {}
    ~DeviceNode() override { ::close(m_fd); }
    DeviceNode(const DeviceNode&) = delete;
    DeviceNode& operator=(const DeviceNode&) = delete;

    int queryCapabilities(v4l2_capability& capabilities) override {
        return request(VIDIOC_QUERYCAP, &capabilities);
    }
    int queryControl(v4l2_queryctrl& control) override {
        return request(VIDIOC_QUERYCTRL, &control);
    }
    int queryMenu(v4l2_querymenu& item) override { return request(VIDIOC_QUERYMENU, &item); }
    int getControl(v4l2_control& control) override { return request(VIDIOC_G_CTRL, &control); }
    int setControl(v4l2_control& control) override { return request(VIDIOC_S_CTRL, &control); }

private:
    // Repeats the ioctl when a signal interrupted it, so callers do not see EINTR. errno is read
    // only after a failure, because a successful call does not reset it.
    int request(unsigned long code, void* argument) {
        for (;;) {
            if (::ioctl(m_fd, code, argument) == 0) return 0;
            if (errno != EINTR) return errno;
        }
    }

    int m_fd;
};

struct ControlID {
    std::string_view id;
    std::uint32_t v4l2;
};

// Searched by name, so the order is free. The array size must grow with a new row, or the
// initialiser no longer compiles.
constexpr std::array<ControlID, 14> controlIDs{{
    {"autoExposure", V4L2_CID_EXPOSURE_AUTO},
    {"exposureTime", V4L2_CID_EXPOSURE_ABSOLUTE},
    {"autoWhiteBalance", V4L2_CID_AUTO_WHITE_BALANCE},
    {"whiteBalance", V4L2_CID_WHITE_BALANCE_TEMPERATURE},
    {"autoFocus", V4L2_CID_FOCUS_AUTO},
    {"focus", V4L2_CID_FOCUS_ABSOLUTE},
    {"brightness", V4L2_CID_BRIGHTNESS},
    {"contrast", V4L2_CID_CONTRAST},
    {"saturation", V4L2_CID_SATURATION},
    {"sharpness", V4L2_CID_SHARPNESS},
    {"gain", V4L2_CID_GAIN},
    {"backlight", V4L2_CID_BACKLIGHT_COMPENSATION},
    {"powerLine", V4L2_CID_POWER_LINE_FREQUENCY},
    {"zoom", V4L2_CID_ZOOM_ABSOLUTE},
}};

// Index: the V4L2 menu value; entry: the wire bitmap value.
constexpr std::array<std::int64_t, 4> exposureModes{
    uvcExposureMode::automatic,        // V4L2_EXPOSURE_AUTO
    uvcExposureMode::manual,           // V4L2_EXPOSURE_MANUAL
    uvcExposureMode::shutterPriority,  // V4L2_EXPOSURE_SHUTTER_PRIORITY
    uvcExposureMode::aperturePriority, // V4L2_EXPOSURE_APERTURE_PRIORITY
};

}  // namespace

base::Expected<std::unique_ptr<V4l2ControlNode>, int> openV4l2ControlNode(
    const std::filesystem::path& path) {
    // Read-write, because the same descriptor serves both reading and setting controls.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return base::unexpected(errno);
    return std::unique_ptr<V4l2ControlNode>(std::make_unique<DeviceNode>(fd));
}

std::uint32_t nodeCapabilities(const v4l2_capability& capabilities) {
    return (capabilities.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? capabilities.device_caps
                                                                    : capabilities.capabilities;
}

// 0 means that the table has no row for this control; callers must check for it before using the
// result as a control ID.
std::uint32_t v4l2ControlID(const UVCControl& control) {
    for (const ControlID& entry : controlIDs) {
        if (entry.id == control.id) return entry.v4l2;
    }
    return 0;
}

std::optional<std::int64_t> exposureModeOfMenu(std::int64_t menuValue) {
    // Checked while still signed: a negative value cast to size_t first would become a huge index.
    if (menuValue < 0 || menuValue >= static_cast<std::int64_t>(exposureModes.size())) {
        return std::nullopt;
    }
    return exposureModes[static_cast<std::size_t>(menuValue)];
}

std::optional<std::int64_t> menuOfExposureMode(std::int64_t mode) {
    // The position found is the menu value, so mode 8 gives 3. A combination of modes such as 2 |
    // 1 = 3 equals no entry and gives none.
    for (std::size_t menu = 0; menu < exposureModes.size(); ++menu) {
        if (exposureModes[menu] == mode) return static_cast<std::int64_t>(menu);
    }
    return std::nullopt;
}

}  // namespace tessora
