/*
 * Fills the V4l2Calls table with lambdas over the system calls and a scan of /dev. Failures of
 * open, ioctl and write come back as negative errno values, so callers need not read errno
 * themselves.
 */
#include "camera-extension/V4l2Calls.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tessora::camera {

V4l2Calls V4l2Calls::real() {
    V4l2Calls calls;
    calls.open = [](const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0 ? fd : -errno;
    };
    calls.ioctl = [](int fd, unsigned long request, void* arg) {
        int result = 0;
        // A signal can interrupt the call before it finishes, so EINTR is retried here; other
        // errors go back to the caller.
        do {
            result = ::ioctl(fd, request, arg);
        } while (result < 0 && errno == EINTR);
        return result < 0 ? -errno : 0;
    };
    calls.write = [](int fd, const void* data, std::size_t size) -> ssize_t {
        ssize_t written = 0;
        do {
            written = ::write(fd, data, size);
        } while (written < 0 && errno == EINTR);
        return written < 0 ? -errno : written;
    };
    calls.close = [](int fd) { ::close(fd); };
    calls.devices = [] {
        std::vector<std::pair<int, std::string>> numbered;
        std::error_code error;
        // With the error overload an unreadable /dev yields an empty list instead of an exception.
        for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
            const std::string name = entry.path().filename().string();
            constexpr std::string_view prefix = "video";
            if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
                continue;
            }
            int number = 0;
            const char* end = name.data() + name.size();
            const auto [rest, failed] = std::from_chars(name.data() + prefix.size(), end, number);
            // The whole rest of the name must be a number that fits an int: "video10" gives 10,
            // while "video1a" leaves a rest and is skipped.
            if (failed == std::errc() && rest == end) {
                numbered.emplace_back(number, entry.path().string());
            }
        }
        // Sorting by number puts video2 before video10, which sorting the paths as text would
        // reverse.
        std::sort(numbered.begin(), numbered.end());
        std::vector<std::string> paths;
        for (auto& [number, path] : numbered) {
            paths.push_back(std::move(path));
        }
        return paths;
    };
    return calls;
}

}  // namespace tessora::camera
