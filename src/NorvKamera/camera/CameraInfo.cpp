#include "NorvKamera/camera/CameraInfo.h"

#include "NorvKamera/camera/CameraCapture.h"

#include <algorithm>
#include <cmath>

namespace tessora {

namespace {

constexpr double rateWithoutRanges = 30;
constexpr double highestListedRate = 60;

double fastestRate(const CameraFormat& format) {
    if (format.frameRateRanges.empty()) return rateWithoutRanges;
    double fastest = 0;
    for (const FrameRateRange& range : format.frameRateRanges) {
        fastest = std::max(fastest, range.maxFrameRate());
    }
    return fastest;
}

}  // namespace

// One entry per frame size at its fastest rate (a format without rates counts as 30), rounded
// half away from zero and capped at 60; larger pixel counts first, then higher rates, ties in
// the device's order.
std::vector<StreamFormatSpec> CameraCapture::supportedFormats(const std::vector<CameraFormat>& formats) {
    // first-seen order, so that entries tying on area and rate keep the device's order
    std::vector<StreamFormatSpec> sizes;
    for (const CameraFormat& format : formats) {
        const auto rate = static_cast<std::int64_t>(
            std::min(std::round(fastestRate(format)), highestListedRate));
        auto known = std::find_if(sizes.begin(), sizes.end(), [&](const StreamFormatSpec& entry) {
            return entry.width == format.width && entry.height == format.height;
        });
        if (known == sizes.end()) {
            sizes.push_back({format.width, format.height, rate});
        } else if (known->fps < rate) {
            known->fps = rate;
        }
    }
    std::stable_sort(sizes.begin(), sizes.end(), [](const StreamFormatSpec& a,
                                                    const StreamFormatSpec& b) {
        const std::int64_t areaA = a.width * a.height;
        const std::int64_t areaB = b.width * b.height;
        if (areaA != areaB) return areaA > areaB;
        return a.fps > b.fps;
    });
    return sizes;
}

bool isVirtualCamera(const CameraDescription& device) {
    return device.id == virtualCameraDeviceID || device.model == virtualCameraModel;
}

// The backend's devices in discovery order, without the virtual camera.
std::vector<CameraInfo> CameraCapture::availableCameras(CameraBackend& backend) {
    std::vector<CameraInfo> cameras;
    for (const CameraDescription& device : backend.devices()) {
        if (isVirtualCamera(device)) continue;
        cameras.push_back(
            {device.id, device.name, device.isExternal, supportedFormats(device.formats)});
    }
    return cameras;
}

}  // namespace tessora
