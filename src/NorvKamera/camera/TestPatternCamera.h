#pragma once
// A made-up camera for machines without one (TESSORA_CAMERA=test): id "test:muster", name
// "Testbild", moving colour bars with a frame counter and a bright disc, at 1920x1080@30,
// 1280x720@60 or 640x480@30, paced on CLOCK_MONOTONIC. Thread: the session queue; frames come
// from its own thread "software.ombrelon.tessora.capture". Fails only as memory does (ENOMEM).

#include <memory>
#include <string>
#include <vector>

#include "NorvKamera/camera/CameraBackend.h"

namespace tessora {

class TestPatternCamera final : public CameraBackend {
public:
    static constexpr const char* deviceID = "test:muster";
    static constexpr const char* deviceName = "Testbild";

    std::vector<CameraDescription> devices() override;
    base::Expected<std::unique_ptr<CameraDevice>, std::error_code> open(
        const std::string& id) override;

    // The picture of frame `index`, drawn into an NV12 buffer of any even size.
    static void draw(const base::PixelBuffer& buffer, long index);
};

}  // namespace tessora
