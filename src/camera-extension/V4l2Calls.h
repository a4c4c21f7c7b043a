#pragma once
// The few V4L2 calls the loopback output makes, as a seam: real() goes to the kernel, tests hand
// in a fake device, since CI cannot load the loopback module. Every call returns a negative
// errno on failure, like the rest of the device code.
// Thread: whoever owns the output (the device loop).

#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tessora::camera {

struct V4l2Calls {
    // open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC): the fd, or -errno.
    std::function<int(const std::string& path)> open;
    // ioctl(fd, request, arg): 0, or -errno.
    std::function<int(int fd, unsigned long request, void* arg)> ioctl;
    // write(fd, data, size): the bytes written, or -errno.
    std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
    std::function<void(int fd)> close;
    // The video device nodes, /dev/video0 first, in the order of their numbers.
    std::function<std::vector<std::string>()> devices;

    static V4l2Calls real();
};

}  // namespace tessora::camera
