#pragma once
// One real camera the user can choose, with its distinct frame sizes at their highest rate, as
// CameraCapture::availableCameras lists them (CameraInfo.cpp): the app's own virtual camera is
// never listed, rates are whole numbers up to 60, sizes run from the largest to the smallest.
// Thread: any; plain values. Nothing fails: no camera gives an empty list, a camera without
// formats an empty format list.

#include <string>
#include <string_view>
#include <vector>

#include "NorvKamera/camera/CameraBackend.h"
#include "camera-extension/protocol/StreamFormatSpec.h"

namespace tessora {

// The device identifier of our own virtual camera, and the card name the camera extension gives
// its loopback device; a device matching either is the app's own output.
inline constexpr std::string_view virtualCameraDeviceID = "BEC37271-CD2F-4A80-A87A-4C331EAC48A8";
inline constexpr std::string_view virtualCameraModel = "Tessora Virtual Camera";

struct CameraInfo {
    std::string id;
    std::string name;
    bool isExternal = false;
    std::vector<StreamFormatSpec> formats;

    friend bool operator==(const CameraInfo&, const CameraInfo&) = default;
};

// Whether discovery leaves this device out.
bool isVirtualCamera(const CameraDescription& device);

}  // namespace tessora
