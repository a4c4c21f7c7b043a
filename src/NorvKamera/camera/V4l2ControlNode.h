#pragma once
// The V4L2 side of the USB camera controls: the control requests of one capture node (an
// interface, so tests run against a fake node), opening the real /dev node, and how the table's
// controls and the auto-exposure modes look as V4L2 controls. UVCDevice owns one node.
// Thread: a node is not locked; its owner serialises the requests. Failures are errno values.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include <linux/videodev2.h>

#include "base/Expected.h"
#include "NorvKamera/camera/UVCControl.h"

namespace tessora {

class V4l2ControlNode {
public:
    virtual ~V4l2ControlNode() = default;

    // Each is one ioctl (VIDIOC_QUERYCAP, QUERYCTRL, QUERYMENU, G_CTRL, S_CTRL) on the node:
    // 0 or the errno of the failure.
    virtual int queryCapabilities(v4l2_capability& capabilities) = 0;
    virtual int queryControl(v4l2_queryctrl& control) = 0;
    virtual int queryMenu(v4l2_querymenu& item) = 0;
    virtual int getControl(v4l2_control& control) = 0;
    virtual int setControl(v4l2_control& control) = 0;
};

// Opens the node read-write and close-on-exec; the errno when that fails.
base::Expected<std::unique_ptr<V4l2ControlNode>, int> openV4l2ControlNode(
    const std::filesystem::path& path);

// The node's own capabilities: device_caps where the driver gives them, else the device's.
std::uint32_t nodeCapabilities(const v4l2_capability& capabilities);

// The V4L2 control that carries the table control.
std::uint32_t v4l2ControlID(const UVCControl& control);

// V4L2's exposure menu (auto 0, manual 1, shutter priority 2, aperture priority 3) against the
// wire bitmap (2, 1, 4, 8); none for values outside either list.
std::optional<std::int64_t> exposureModeOfMenu(std::int64_t menuValue);
std::optional<std::int64_t> menuOfExposureMode(std::int64_t mode);

}  // namespace tessora
