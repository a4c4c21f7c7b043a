#pragma once
// Tells the app core when a camera comes or goes: a libudev monitor on video4linux and usb,
// read through a socket notifier on the main thread. Each batch of events read at once gives at
// most one onCamerasChanged; a USB device's removal also gives onCameraRemoved with the
// identifier the camera had, so that the USB controls drop what they hold for it.
// Thread: main (Qt event loop). Without udev (no monitor) it watches nothing and says so in the
// log. Owns the monitor and the notifier.

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace tessora {

class CameraWatch {
public:
    // What the watch reads of one udev event.
    struct Event {
        std::string action;     // "add", "remove", ...
        std::string subsystem;  // "video4linux", "usb"
        std::string devtype;    // "usb_device" for a whole USB device
        std::string sysname;    // "video0", "1-1.4"
        std::string busnum;     // property BUSNUM of a USB device, "001"
        std::string product;    // property PRODUCT of a USB device, "46d/825/12"
    };

    struct Changes {
        bool camerasChanged = false;
        std::vector<std::string> removedCameraIDs;
        friend bool operator==(const Changes&, const Changes&) = default;
    };

    CameraWatch();
    ~CameraWatch();

    CameraWatch(const CameraWatch&) = delete;
    CameraWatch& operator=(const CameraWatch&) = delete;

    bool isWatching() const { return m_notifier != nullptr; }

    std::function<void()> onCamerasChanged;
    std::function<void(const std::string& cameraID)> onCameraRemoved;

    // Pure: what a batch of events means. Adds and removes of video nodes and whole USB devices
    // count; interfaces, binds and changes do not.
    static Changes changes(const std::vector<Event>& events);

private:
    void readEvents();

    struct Deleter {
        void operator()(udev* context) const;
        void operator()(udev_monitor* monitor) const;
    };
    std::unique_ptr<udev, Deleter> m_udev;
    std::unique_ptr<udev_monitor, Deleter> m_monitor;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace tessora
