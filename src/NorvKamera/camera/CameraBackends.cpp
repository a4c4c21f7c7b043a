/*
 * Joins several camera backends into one and builds that list from V4L2 and the TESSORA_CAMERA
 * variable. systemCameras() reads the variable, extraCameras() turns its usable entries into
 * backends, and CameraBackends asks them in turn. The order of the backends decides both the order
 * of the devices and who is asked first in open().
 */
#include "NorvKamera/camera/CameraBackends.h"

#include <cerrno>
#include <cstdlib>

#include "NorvKamera/camera/FileCamera.h"
#include "NorvKamera/camera/TestPatternCamera.h"
#include "NorvKamera/camera/V4l2Camera.h"
#include "base/Log.h"

namespace tessora {

namespace {
constexpr base::Log log{"software.ombrelon.tessora", "capture"};
constexpr std::string_view filePrefix = "file:";
}  // namespace

std::vector<CameraDescription> CameraBackends::devices() {
    std::vector<CameraDescription> all;
    for (const auto& backend : m_backends) {
        for (CameraDescription& device : backend->devices()) all.push_back(std::move(device));
    }
    return all;
}

base::Expected<std::unique_ptr<CameraDevice>, std::error_code> CameraBackends::open(
    const std::string& id) {
    for (const auto& backend : m_backends) {
        auto opened = backend->open(id);
        // Only ENODEV passes the search on; another error, such as EBUSY, comes from the backend
        // that knows the identifier and must reach the caller.
        if (opened || opened.error() != posixError(ENODEV)) return opened;
    }
    return base::unexpected(posixError(ENODEV));
}

std::vector<std::shared_ptr<CameraBackend>> extraCameras(std::string_view variable) {
    std::vector<std::shared_ptr<CameraBackend>> cameras;
    while (!variable.empty()) {
        const std::size_t comma = variable.find(',');
        const std::string_view entry = variable.substr(0, comma);
        // After the last entry the view is empty, which ends the loop. Every comma splits, so a
        // file path cannot contain one.
        variable = comma == std::string_view::npos ? std::string_view() : variable.substr(comma + 1);
        if (entry.empty()) continue;
        if (entry == "test") {
            cameras.push_back(std::make_shared<TestPatternCamera>());
        } else if (entry.starts_with(filePrefix) && entry.size() > filePrefix.size() &&
                   entry[filePrefix.size()] == '/') {
            // The path keeps its leading slash and any "?unpaced"; the string is a copy,
            // independent of the variable's storage.
            cameras.push_back(std::make_shared<FileCamera>(std::string(entry.substr(filePrefix.size()))));
        } else {
            log.error("TESSORA_CAMERA: »%{public}s« ist weder test noch file:<absoluter Pfad>",
                      entry);
        }
    }
    return cameras;
}

std::shared_ptr<CameraBackend> systemCameras() {
    std::vector<std::shared_ptr<CameraBackend>> backends{std::make_shared<V4l2Camera>()};
    if (const char* variable = std::getenv("TESSORA_CAMERA")) {
        for (auto& extra : extraCameras(variable)) backends.push_back(std::move(extra));
    }
    return std::make_shared<CameraBackends>(std::move(backends));
}

}  // namespace tessora
