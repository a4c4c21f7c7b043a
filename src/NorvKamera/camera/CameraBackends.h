#pragma once
// Several backends as one: their devices one after the other, and open() by the backend that
// knows the identifier. systemCameras() is what the app and camctl use: the V4L2 cameras, then
// the made-up cameras TESSORA_CAMERA names, comma-separated: "test" (the test pattern) and
// "file:<absolute path>" (a video file, "?unpaced" appended for tests). Thread: as the backends
// it holds. Entries it cannot use are left out with a log line.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "NorvKamera/camera/CameraBackend.h"

namespace tessora {

class CameraBackends final : public CameraBackend {
public:
    explicit CameraBackends(std::vector<std::shared_ptr<CameraBackend>> backends)
        : m_backends(std::move(backends)) {}

    std::vector<CameraDescription> devices() override;
    base::Expected<std::unique_ptr<CameraDevice>, std::error_code> open(
        const std::string& id) override;

private:
    std::vector<std::shared_ptr<CameraBackend>> m_backends;
};

// The made-up cameras of a TESSORA_CAMERA value, in its order.
std::vector<std::shared_ptr<CameraBackend>> extraCameras(std::string_view variable);

// V4L2 first, then extraCameras of TESSORA_CAMERA when it is set.
std::shared_ptr<CameraBackend> systemCameras();

}  // namespace tessora
