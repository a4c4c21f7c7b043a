/*
 * Carries the camera's system calls to the kernel and libudev. The calls that can fail turn errno
 * into a negative return value on the spot, before anything else can change it. LinuxV4l2System
 * has no fields: descriptors and mappings belong to the caller, who passes them back in, while the
 * udev objects used for listing nodes are released before nodes() returns.
 */
#include "NorvKamera/camera/V4l2System.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tessora {

namespace {

// One deleter for three udev types; the overload is chosen by the pointer each unique_ptr holds.
struct UdevDeleter {
    void operator()(udev* context) const { udev_unref(context); }
    void operator()(udev_enumerate* enumerate) const { udev_enumerate_unref(enumerate); }
    void operator()(udev_device* device) const { udev_device_unref(device); }
};

// A missing attribute becomes an empty string. The value is copied because udev's own text goes
// away with the device.
std::string attribute(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    return value != nullptr ? std::string(value) : std::string();
}

int nodeNumber(const char* sysname) {
    // "video12" → 12
    int number = -1;
    // Other names, such as "vbi0", give -1, and so does "video" without digits, since from_chars
    // leaves the number untouched when it finds none. nodes() skips these.
    if (sysname == nullptr || std::strncmp(sysname, "video", 5) != 0) return number;
    const char* digits = sysname + 5;
    std::from_chars(digits, digits + std::strlen(digits), number);
    return number;
}

class LinuxV4l2System final : public V4l2System {
public:
    // Without udev, or when the scan fails, the list is simply empty; callers cannot tell that
    // from a machine with no camera.
    std::vector<V4l2Node> nodes() override {
        std::vector<V4l2Node> found;
        std::unique_ptr<udev, UdevDeleter> context(udev_new());
        if (!context) return found;
        std::unique_ptr<udev_enumerate, UdevDeleter> enumerate(udev_enumerate_new(context.get()));
        if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "video4linux") < 0 ||
            udev_enumerate_scan_devices(enumerate.get()) < 0) {
            return found;
        }
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
            std::unique_ptr<udev_device, UdevDeleter> device(
                udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
            // The device may have been unplugged since the scan.
            if (!device) continue;
            const char* devnode = udev_device_get_devnode(device.get());
            const int number = nodeNumber(udev_device_get_sysname(device.get()));
            if (devnode == nullptr || number < 0) continue;
            V4l2Node node{devnode, number, std::nullopt};
            // owned by `device`
            if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(
                    device.get(), "usb", "usb_device")) {
                node.usb = UsbParent{attribute(usb, "busnum"), attribute(usb, "devpath"),
                                     attribute(usb, "idVendor"), attribute(usb, "idProduct"),
                                     attribute(usb, "removable")};
            }
            found.push_back(std::move(node));
        }
        return found;
    }

    int open(const std::string& devnode) override {
        int fd = -1;
        do {
            fd = ::open(devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        return fd >= 0 ? fd : -errno;
    }

    void close(int fd) override { ::close(fd); }

    int ioctl(int fd, unsigned long request, void* argument) override {
        int result = 0;
        do {
            result = ::ioctl(fd, request, argument);
        } while (result < 0 && errno == EINTR);
        // Positive results are folded into 0; V4L2 requests return their data through the
        // argument.
        return result >= 0 ? 0 : -errno;
    }

    int map(int fd, std::size_t length, std::uint32_t offset, void** address) override {
        // Shared, so that what the driver writes into the buffer becomes visible here. Failure is
        // MAP_FAILED, not null.
        void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                              static_cast<off_t>(offset));
        if (mapped == MAP_FAILED) return -errno;
        *address = mapped;
        return 0;
    }

    void unmap(void* address, std::size_t length) override { ::munmap(address, length); }

    int wait(int fd, int wakeFd) override {
        pollfd watched[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // Has no timeout, so only the device, the wake-up or an error ends it.
        while (true) {
            const int ready = ::poll(watched, 2, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return -errno;
            // Checked first, so a stop wins even when frames keep arriving. The counter is not
            // read here, so the wake-up stays set until the caller clears it.
            if (watched[1].revents != 0) return 0;
            // Tested before POLLIN, as a device that has gone may report both.
            if (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return -ENODEV;
            if (watched[0].revents & POLLIN) return 1;
        }
    }
};

}  // namespace

std::shared_ptr<V4l2System> linuxV4l2System() { return std::make_shared<LinuxV4l2System>(); }

}  // namespace tessora
