/*
 * Turns udev events into two callbacks for cameras coming and going. The constructor sets up a
 * filtered monitor and a socket notifier on its descriptor; when that becomes readable, readEvents
 * drains the monitor into plain Event strings, changes decides what the whole batch means, and the
 * callbacks run, removals before the general change. If the monitor cannot be set up there is no
 * notifier, so readEvents never runs.
 */
#include "NorvKamera/camera/CameraWatch.h"

#include <optional>

#include <QSocketNotifier>
#include <libudev.h>

#include "NorvKamera/camera/UsbCameraID.h"
#include "base/Log.h"

namespace tessora {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "capture"};

std::string property(udev_device* device, const char* name) {
    const char* value = udev_device_get_property_value(device, name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string text(const char* value) { return value != nullptr ? std::string(value) : std::string(); }

// The camera identifier a removed USB device had; its sysfs is gone, the event still says
// where it was ("1-1.4": bus 1, ports 1.4) and what it was ("46d/825/12").
std::optional<std::string> removedID(const CameraWatch::Event& event) {
    // For "1-1.4" and "46d/825/12" this gives ports "1.4", vendor "46d" and product "825"; the
    // last part is dropped. A root hub such as "usb1" has no dash and so yields no identifier.
    const std::size_t dash = event.sysname.find('-');
    const std::size_t slash = event.product.find('/');
    if (dash == std::string::npos || slash == std::string::npos) return std::nullopt;
    const std::size_t secondSlash = event.product.find('/', slash + 1);
    return usbCameraID(event.busnum, std::string_view(event.sysname).substr(dash + 1),
                       std::string_view(event.product).substr(0, slash),
                       std::string_view(event.product)
                           .substr(slash + 1, secondSlash == std::string::npos
                                                  ? std::string::npos
                                                  : secondSlash - slash - 1));
}

}  // namespace

void CameraWatch::Deleter::operator()(udev* context) const { udev_unref(context); }
void CameraWatch::Deleter::operator()(udev_monitor* monitor) const { udev_monitor_unref(monitor); }

CameraWatch::Changes CameraWatch::changes(const std::vector<Event>& events) {
    Changes result;
    for (const Event& event : events) {
        if (event.action != "add" && event.action != "remove") continue;
        const bool usbDevice = event.subsystem == "usb" && event.devtype == "usb_device";
        if (event.subsystem != "video4linux" && !usbDevice) continue;
        result.camerasChanged = true;
        // Unplugging a camera can remove both "video0" and "1-1.4": either sets the flag, but only
        // the USB device leads to an identifier, so the camera is listed once.
        if (usbDevice && event.action == "remove") {
            if (auto id = removedID(event)) result.removedCameraIDs.push_back(*id);
        }
    }
    return result;
}

CameraWatch::CameraWatch() {
    m_udev.reset(udev_new());
    if (m_udev) m_monitor.reset(udev_monitor_new_from_netlink(m_udev.get(), "udev"));
    // The filters add up, so an event passes on either subsystem; a null devtype lets USB
    // interfaces through too, which changes sorts out. They go in before receiving is enabled, so
    // that no unfiltered event is queued.
    if (!m_monitor ||
        udev_monitor_filter_add_match_subsystem_devtype(m_monitor.get(), "video4linux", nullptr) <
            0 ||
        udev_monitor_filter_add_match_subsystem_devtype(m_monitor.get(), "usb", nullptr) < 0 ||
        udev_monitor_enable_receiving(m_monitor.get()) < 0) {
        log.error("Kameras an- und abstecken wird nicht bemerkt: kein udev-Monitor");
        m_monitor.reset();
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(m_monitor.get()),
                                                   QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readEvents(); });
}

// Members go in reverse order: the notifier first, then the monitor whose descriptor it watches,
// then the udev context.
CameraWatch::~CameraWatch() = default;

void CameraWatch::readEvents() {
    std::vector<Event> events;
    // the monitor's socket is non-blocking: read what is there, then decide once
    while (udev_device* device = udev_monitor_receive_device(m_monitor.get())) {
        events.push_back({text(udev_device_get_action(device)),
                          text(udev_device_get_subsystem(device)),
                          text(udev_device_get_devtype(device)),
                          text(udev_device_get_sysname(device)), property(device, "BUSNUM"),
                          property(device, "PRODUCT")});
        // The strings belong to the device, so they are copied above before its reference is
        // dropped.
        udev_device_unref(device);
    }
    const Changes found = changes(events);
    for (const std::string& id : found.removedCameraIDs) {
        if (onCameraRemoved) onCameraRemoved(id);
    }
    if (found.camerasChanged && onCamerasChanged) onCamerasChanged();
}

}  // namespace tessora
