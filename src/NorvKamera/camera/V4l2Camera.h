#pragma once
// The machine's real cameras through V4L2: libudev finds the video4linux nodes, each USB camera
// (or other bus device) is listed once by its lowest-numbered capture node, with its NV12, YUYV
// and MJPG formats in driver order. An opened camera streams from 4 mmap buffers on a reader
// thread "software.ombrelon.tessora.capture" that keeps the newest ready frame and converts it
// into NV12. Thread: the capture's session queue. Errors are POSIX (EBUSY: another program holds
// the camera). Owns nothing but what each opened device holds.

#include <memory>
#include <string>
#include <vector>

#include "NorvKamera/camera/CameraBackend.h"
#include "NorvKamera/camera/V4l2System.h"

namespace tessora {

class V4l2Camera final : public CameraBackend {
public:
    explicit V4l2Camera(std::shared_ptr<V4l2System> system = linuxV4l2System());

    std::vector<CameraDescription> devices() override;
    base::Expected<std::unique_ptr<CameraDevice>, std::error_code> open(
        const std::string& id) override;

private:
    struct Found {
        CameraDescription description;
        std::string devnode;
        int number = 0;
    };
    std::vector<Found> discover();
    std::vector<CameraFormat> formats(int fd);

    std::shared_ptr<V4l2System> m_system;
};

}  // namespace tessora
