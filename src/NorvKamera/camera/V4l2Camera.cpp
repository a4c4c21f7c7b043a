/*
 * Lists the capture cameras of the system and opens one by its ID. Discovery opens the nodes in
 * turn, asks for their capabilities, derives an ID from the USB data or the bus name and merges
 * nodes that share an ID. Formats are enumerated while the node is still open, down through sizes
 * to frame intervals, and the node is closed before the next one is opened. Opening a camera runs
 * a fresh discovery, matches the ID and passes a new descriptor, together with the shared system
 * object, to the streaming device.
 */
#include "NorvKamera/camera/V4l2Camera.h"

#include <algorithm>
#include <cstring>

#include <linux/videodev2.h>

#include "NorvKamera/camera/UsbCameraID.h"
#include "NorvKamera/camera/V4l2Device.h"

namespace tessora {

namespace {

// Drivers end every list with EINVAL; this only stops one that never does.
constexpr std::uint32_t maxEntries = 256;

struct StandardSize {
    std::uint32_t width;
    std::uint32_t height;
};
// What a stepwise or continuous size range offers besides its maximum.
constexpr StandardSize standardSizes[] = {{1920, 1080}, {1280, 720}, {640, 480}};

// A driver may fill the whole field without a terminating zero, so the length is bounded by the
// field size.
std::string fixedText(const __u8* text, std::size_t size) {
    const char* start = reinterpret_cast<const char*>(text);
    return std::string(start, strnlen(start, size));
}

// Steps count from the minimum, not from zero: with minimum 32 and step 16, 1920 fits (1888 = 118
// * 16) but 1080 does not (1048 leaves 8). A step of 0 or 1 allows every value in the range and
// keeps the modulo away from zero.
bool fits(std::uint32_t value, std::uint32_t minimum, std::uint32_t maximum, std::uint32_t step) {
    if (value < minimum || value > maximum) return false;
    return step <= 1 || (value - minimum) % step == 0;
}

// Intervals are seconds per frame, so the shortest one stands for the highest rate. A discrete
// interval becomes a range with equal ends; invalid fractions are dropped. When the driver answers
// nothing the list is empty.
std::vector<FrameRateRange> frameRateRanges(V4l2System& system, int fd, std::uint32_t code,
                                            std::uint32_t width, std::uint32_t height) {
    std::vector<FrameRateRange> ranges;
    for (std::uint32_t index = 0; index < maxEntries; ++index) {
        v4l2_frmivalenum interval{};
        interval.index = index;
        interval.pixel_format = code;
        interval.width = width;
        interval.height = height;
        if (system.ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0) break;
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            const FrameInterval each{interval.discrete.numerator, interval.discrete.denominator};
            if (each.isValid()) ranges.push_back({each, each});
            continue;
        }
        // A stepwise or continuous answer covers the whole range in one entry, so the enumeration
        // stops after it; the step itself is not kept.
        const FrameInterval shortest{interval.stepwise.min.numerator,
                                     interval.stepwise.min.denominator};
        const FrameInterval longest{interval.stepwise.max.numerator,
                                    interval.stepwise.max.denominator};
        if (shortest.isValid() && longest.isValid()) ranges.push_back({shortest, longest});
        break;
    }
    return ranges;
}

// A node opened for discovery, closed through the system that opened it on every way out,
// a throw while listing its formats included.
class OpenNode {
public:
    OpenNode(V4l2System& system, int fd) : m_system(system), m_fd(fd) {}
    // A failed open leaves a negative descriptor, which must not reach close.
    ~OpenNode() {
        if (m_fd >= 0) m_system.close(m_fd);
    }
    // A copy would close the same descriptor twice.
    OpenNode(const OpenNode&) = delete;
    OpenNode& operator=(const OpenNode&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    V4l2System& m_system;
    const int m_fd;
};

}  // namespace

V4l2Camera::V4l2Camera(std::shared_ptr<V4l2System> system) : m_system(std::move(system)) {}

// Walks the driver's formats, then the sizes of each, then the rates of each size. Formats without
// a counterpart in cameraPixelFormat are skipped, but the index still moves on, so later ones are
// found.
std::vector<CameraFormat> V4l2Camera::formats(int fd) {
    std::vector<CameraFormat> found;
    for (std::uint32_t index = 0; index < maxEntries; ++index) {
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (m_system->ioctl(fd, VIDIOC_ENUM_FMT, &description) != 0) break;
        const auto format = cameraPixelFormat(description.pixelformat);
        if (!format) continue;
        std::vector<StandardSize> sizes;
        for (std::uint32_t sizeIndex = 0; sizeIndex < maxEntries; ++sizeIndex) {
            v4l2_frmsizeenum size{};
            size.index = sizeIndex;
            size.pixel_format = description.pixelformat;
            if (m_system->ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                sizes.push_back({size.discrete.width, size.discrete.height});
                continue;
            }
            const v4l2_frmsize_stepwise& range = size.stepwise;
            // The maximum goes first and is added even when it is no standard size; a range of up
            // to 1280x720 offers 1280x720 and then, if the steps allow, 640x480.
            sizes.push_back({range.max_width, range.max_height});
            for (const StandardSize& standard : standardSizes) {
                // Already added as the maximum; without this it would be listed twice.
                if (standard.width == range.max_width && standard.height == range.max_height) continue;
                if (fits(standard.width, range.min_width, range.max_width, range.step_width) &&
                    fits(standard.height, range.min_height, range.max_height, range.step_height)) {
                    sizes.push_back(standard);
                }
            }
            break;
        }
        for (const StandardSize& size : sizes) {
            // The rates are asked for with the driver's own pixel code, while the entry stores the
            // mapped format.
            found.push_back({*format, static_cast<int>(size.width), static_cast<int>(size.height),
                             frameRateRanges(*m_system, fd, description.pixelformat, size.width,
                                             size.height)});
        }
    }
    return found;
}

std::vector<V4l2Camera::Found> V4l2Camera::discover() {
    std::vector<Found> found;
    for (const V4l2Node& node : m_system->nodes()) {
        // Lives for one loop pass, so each continue below closes the node too.
        const OpenNode fd(*m_system, m_system->open(node.devnode));
        if (!fd) continue;
        v4l2_capability capability{};
        if (m_system->ioctl(fd.get(), VIDIOC_QUERYCAP, &capability) != 0) continue;
        // device_caps describes this node alone; capabilities covers the whole device and could
        // make a sibling node without video look like a capture node.
        const std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0
                                       ? capability.device_caps
                                       : capability.capabilities;
        if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (caps & V4L2_CAP_STREAMING) == 0) continue;
        const std::string card = fixedText(capability.card, sizeof capability.card);
        const std::string busInfo = fixedText(capability.bus_info, sizeof capability.bus_info);
        std::optional<std::string> id;
        if (node.usb) {
            id = usbCameraID(node.usb->busnum, node.usb->devpath, node.usb->idVendor,
                             node.usb->idProduct);
        }
        // Not a USB device, or its location does not fit the packed form.
        if (!id) id = "v4l2:" + busInfo;
        // one entry per device: its lowest-numbered capture node
        auto known = std::find_if(found.begin(), found.end(),
                                  [&](const Found& entry) { return entry.description.id == *id; });
        // Decided before the formats are listed, which spares the many requests for a node that
        // would be dropped. If video2 came first and video0 follows, video0 replaces it below.
        if (known != found.end() && known->number < node.number) continue;
        Found entry{CameraDescription{*id, card, card, node.usb && node.usb->removable != "fixed",
                                      formats(fd.get())},
                    node.devnode, node.number};
        if (known != found.end()) {
            *known = std::move(entry);
        } else {
            found.push_back(std::move(entry));
        }
    }
    // Replacing an entry keeps its old place in the list, so the order by node number is made only
    // at the end.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.number < b.number; });
    return found;
}

std::vector<CameraDescription> V4l2Camera::devices() {
    std::vector<CameraDescription> descriptions;
    for (Found& entry : discover()) descriptions.push_back(std::move(entry.description));
    return descriptions;
}

base::Expected<std::unique_ptr<CameraDevice>, std::error_code> V4l2Camera::open(
    const std::string& id) {
    // Discovery produces only these two prefixes, so another ID is refused without opening a
    // single node.
    if (!id.starts_with("0x") && !id.starts_with("v4l2:")) {
        return base::unexpected(posixError(ENODEV));
    }
    // The node name is looked up anew each time, since it can change after replugging while the ID
    // stays the same.
    for (const Found& entry : discover()) {
        if (entry.description.id != id) continue;
        // Discovery has closed its own descriptors by now; this one is for streaming.
        const int fd = m_system->open(entry.devnode);
        if (fd < 0) return base::unexpected(posixError(fd));
        auto device = V4l2Device::create(m_system, fd, id);
        if (!device) return base::unexpected(device.error());
        return std::unique_ptr<CameraDevice>(std::move(*device));
    }
    return base::unexpected(posixError(ENODEV));
}

}  // namespace tessora
