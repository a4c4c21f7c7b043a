#pragma once
// The few system calls the V4L2 camera makes, behind one interface, so that tests can script a
// driver without a camera: the video4linux nodes libudev knows, open/close, ioctl, mmap and the
// reader's wait. linuxSystem() is the real one. Thread: any; the real calls are the kernel's.
// Failures are negative errno values, as the kernel gives them; EINTR is retried here.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessora {

// The USB device above a video node, its sysfs attributes as text.
struct UsbParent {
    std::string busnum;     // decimal, "1"
    std::string devpath;    // ports, "1.4"
    std::string idVendor;   // hex, "046d"
    std::string idProduct;  // hex, "0825"
    std::string removable;  // "removable", "fixed" or "unknown"
};

struct V4l2Node {
    std::string devnode;  // "/dev/video0"
    int number = 0;       // the N of videoN
    std::optional<UsbParent> usb;
};

class V4l2System {
public:
    virtual ~V4l2System() = default;

    // Every node of subsystem video4linux; capture or not is for the caller to ask.
    virtual std::vector<V4l2Node> nodes() = 0;

    // A non-blocking, close-on-exec fd, or -errno.
    virtual int open(const std::string& devnode) = 0;
    virtual void close(int fd) = 0;
    // 0 or -errno.
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
    // Maps a driver buffer shared and writable: 0 and *address, or -errno.
    virtual int map(int fd, std::size_t length, std::uint32_t offset, void** address) = 0;
    virtual void unmap(void* address, std::size_t length) = 0;
    // Waits for a ready buffer on `fd` or for `wakeFd` to become readable: 1 when the device is
    // ready, 0 when woken, -errno when the device failed (ENODEV once it is unplugged).
    virtual int wait(int fd, int wakeFd) = 0;
};

std::shared_ptr<V4l2System> linuxV4l2System();

}  // namespace tessora
