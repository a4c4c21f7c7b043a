#pragma once
// A scripted camera backend for the capture session's tests: cameras with given formats whose
// devices can be made busy, fail part-way, refuse to stream, report another active format or
// the in-use flag, and emit frames. Thread: the test and the capture's session queue, one at a
// time (the tests hop with sync()), frames on whatever thread calls emit().

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "NorvKamera/camera/CameraBackend.h"

namespace tessora::testing {

// What one camera does and what was done to it.
struct FakeCamera {
    CameraDescription description;

    // Behaviour: applyFormat fails with this (EBUSY: another program holds the camera); with
    // applyStopsStream the failure comes part-way, after the stream was stopped.
    std::error_code applyError;
    bool applyStopsStream = false;
    std::error_code startError;
    bool inUse = false;

    // Record.
    int opens = 0;
    int liveDevices = 0;
    struct Applied {
        CameraFormat format;
        std::optional<FrameInterval> duration;
    };
    std::vector<Applied> applied;
    bool streaming = false;
    ActiveCameraFormat active;
    std::function<void()> changeHandler;
    CameraStreamEvents events;
};

class FakeCameraBackend final : public CameraBackend {
public:
    FakeCamera& add(CameraDescription description);
    FakeCamera& camera(const std::string& id) { return *m_cameras.at(id); }

    std::vector<CameraDescription> devices() override;
    base::Expected<std::unique_ptr<CameraDevice>, std::error_code> open(
        const std::string& id) override;

private:
    std::vector<std::string> m_order;
    std::map<std::string, std::shared_ptr<FakeCamera>> m_cameras;
};

// A format with one range from `slowest` to `fastest` frames a second.
CameraFormat fakeFormat(int width, int height, std::uint32_t fastest, std::uint32_t slowest = 0,
                        CameraPixelFormat pixelFormat = CameraPixelFormat::nv12);

std::error_code busy();

}  // namespace tessora::testing
