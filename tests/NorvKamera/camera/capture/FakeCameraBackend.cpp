/*
 * Implements a camera backend whose devices act on a shared FakeCamera record instead of hardware.
 * A test sets errors and flags in that record, opens the camera through the backend, and then
 * reads back what the device was asked to do. The device holds no state of its own, so the test
 * sees a change as soon as a call returns.
 */
#include "FakeCameraBackend.h"

#include <cerrno>

namespace tessora::testing {

namespace {

class FakeDevice final : public CameraDevice {
public:
    explicit FakeDevice(std::shared_ptr<FakeCamera> camera) : m_camera(std::move(camera)) {
        ++m_camera->opens;
        ++m_camera->liveDevices;
    }
    ~FakeDevice() override {
        // Clearing the handler drops whatever it captured, and nothing can call into the former
        // owner through it. The counters and applied formats stay for the test to read.
        m_camera->streaming = false;
        m_camera->changeHandler = nullptr;
        --m_camera->liveDevices;
    }

    const std::string& id() const override { return m_camera->description.id; }

    base::Expected<void, std::error_code> applyFormat(
        const CameraFormat& format, std::optional<FrameInterval> frameDuration) override {
        // A refused format is not recorded and leaves the active format as it was.
        if (m_camera->applyError) {
            if (m_camera->applyStopsStream) m_camera->streaming = false;
            return base::unexpected(m_camera->applyError);
        }
        m_camera->applied.push_back({format, frameDuration});
        m_camera->active = {format.width, format.height, frameDuration};
        return {};
    }

    base::Expected<void, std::error_code> startStreaming(CameraStreamEvents events) override {
        // On failure the callbacks passed in are dropped and the streaming flag is untouched.
        if (m_camera->startError) return base::unexpected(m_camera->startError);
        m_camera->events = std::move(events);
        m_camera->streaming = true;
        return {};
    }
    // The callbacks stay in the record, so a test can still call them after the stop.
    void stopStreaming() override { m_camera->streaming = false; }
    bool isStreaming() const override { return m_camera->streaming; }
    ActiveCameraFormat activeFormat() const override { return m_camera->active; }
    bool isInUseByAnotherApplication() const override { return m_camera->inUse; }
    void setChangeHandler(std::function<void()> handler) override {
        m_camera->changeHandler = std::move(handler);
    }

private:
    std::shared_ptr<FakeCamera> m_camera;
};

}  // namespace

FakeCamera& FakeCameraBackend::add(CameraDescription description) {
    auto camera = std::make_shared<FakeCamera>();
    camera->description = std::move(description);
    const std::string id = camera->description.id;
    m_order.push_back(id);
    // The map and the open devices share ownership, so the returned reference stays good while
    // further cameras are added.
    m_cameras[id] = camera;
    return *camera;
}

std::vector<CameraDescription> FakeCameraBackend::devices() {
    std::vector<CameraDescription> all;
    for (const std::string& id : m_order) all.push_back(m_cameras.at(id)->description);
    return all;
}

base::Expected<std::unique_ptr<CameraDevice>, std::error_code> FakeCameraBackend::open(
    const std::string& id) {
    const auto found = m_cameras.find(id);
    if (found == m_cameras.end()) return base::unexpected(posixError(ENODEV));
    return std::unique_ptr<CameraDevice>(std::make_unique<FakeDevice>(found->second));
}

CameraFormat fakeFormat(int width, int height, std::uint32_t fastest, std::uint32_t slowest,
                        CameraPixelFormat pixelFormat) {
    CameraFormat format{pixelFormat, width, height, {}};
    // With fastest 0 the format has no rate range. With fastest 30 and slowest 0 the range is 1/30
    // s to 1/30 s, a single rate.
    if (fastest > 0) {
        format.frameRateRanges.push_back(
            {FrameInterval{1, fastest}, FrameInterval{1, slowest > 0 ? slowest : fastest}});
    }
    return format;
}

std::error_code busy() { return posixError(EBUSY); }

}  // namespace tessora::testing
