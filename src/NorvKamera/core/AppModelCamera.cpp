// The camera list, the choice of camera and the restarts of the capture.

#include <cstdio>
#include <utility>

#include "NorvKamera/camera/CameraCapture.h"
#include "NorvKamera/camera/UVCController.h"
#include "NorvKamera/camera/UsbIdentity.h"
#include "NorvKamera/core/AppModel.h"
#include "base/Log.h"
#include "base/MainQueue.h"

namespace tessora {

namespace {

// Resolves the active profile's camera against the current list and keeps the real capture in step
// with that choice. selectedCamera is the base: settings lookup, settings storage and
// restartCapture go through it. Scanning and starting run on the capture's session queue, and
// their results hop back to the main queue, where the model is touched. Two counters,
// m_startRequests and m_listRequests, number this work so that a late result of an older request
// is dropped.
constexpr base::Log log{"software.ombrelon.tessora", "model"};

}  // namespace

// Gives a key built from the USB ids and the name instead of the device id. Vendor 0x12, product
// 0xabc and the name "Cam" give "usb-0012-0abc-Cam". Two units of the same model with the same
// name therefore share one key, and so one set of camera settings. A camera without a USB identity
// uses its plain id.
std::string AppModel::cameraKey(const CameraInfo& camera) {
    const auto usb = usbIdentity(camera.id);
    if (!usb) return camera.id;
    // The sample text sizes the buffer: 14 characters plus the terminator, enough for two ids of
    // four hex digits.
    char prefix[sizeof "usb-ffff-ffff-"];
    std::snprintf(prefix, sizeof prefix, "usb-%04x-%04x-", static_cast<unsigned>(usb->vendor),
                  static_cast<unsigned>(usb->product));
    return prefix + camera.name;
}

// Tries the exact id first, then the key, which can still match when the id has changed, then the
// first camera listed. It is empty only when the list is empty.
std::optional<CameraInfo> AppModel::selectedCamera(const AppSettings& settings) const {
    if (m_cameras.empty()) return std::nullopt;
    const Profile profile = settings.activeProfile();
    if (profile.cameraID) {
        for (const CameraInfo& camera : m_cameras) {
            if (camera.id == *profile.cameraID) return camera;
        }
    }
    if (profile.cameraKey) {
        for (const CameraInfo& camera : m_cameras) {
            if (cameraKey(camera) == *profile.cameraKey) return camera;
        }
    }
    return m_cameras.front();
}

CameraSettings AppModel::cameraSettings() const {
    const auto camera = selectedCamera();
    return m_settings.cameraSettings(camera ? std::optional(cameraKey(*camera)) : std::nullopt);
}

void AppModel::setCameraSettings(CameraSettings cameraSettings) {
    const auto camera = selectedCamera();
    if (!camera) return;
    AppSettings copy = m_settings;
    copy.cameras[cameraKey(*camera)] = std::move(cameraSettings);
    setSettings(std::move(copy));
}

void AppModel::selectCamera(const std::string& cameraID) {
    Profile profile = activeProfile();
    profile.cameraID = cameraID;
    // The old key must go first: if the new id is not listed, a key left behind would make
    // selectedCamera pick the previous camera.
    profile.cameraKey.reset();
    for (const CameraInfo& camera : m_cameras) {
        if (camera.id == cameraID) {
            profile.cameraKey = cameraKey(camera);
            break;
        }
    }
    setActiveProfile(std::move(profile));
}

bool AppModel::cameraNeeded() const {
    return (m_demand >= 1 || m_viewers >= 1) && m_privacy == PrivacyMode::live;
}

// Brings the capture to the state wanted now, which includes stopping it, so callers need not
// check whether a camera is needed.
void AppModel::restartCapture(bool force) {
    const auto camera = selectedCamera();
    if (!cameraNeeded() || !camera) {
        stopCapture();
        return;
    }
    const CameraSettings stored = cameraSettings();
    const Running wanted{camera->id, stored.inputFormat
                                         ? StreamFormatSpec::parse(*stored.inputFormat)
                                         : std::nullopt};
    // Running holds just the camera and its input format. A change outside these two, such as the
    // output's frame rate, needs force.
    if (!force && m_running == wanted) return;
    // Set before the start has succeeded, so that further calls with the same wish do not queue a
    // second start meanwhile.
    m_running = wanted;
    const std::uint64_t request = ++m_startRequests;

    m_capture->sessionQueue().post([capture = std::weak_ptr(m_capture), model = QPointer(this),
                                    queue = m_mainQueue.get(), wanted, request,
                                    fps = m_outputFormat.fps] {
        auto running = capture.lock();
        if (!running) return;
        running->start(wanted.camera, wanted.format, fps, [&](const CaptureResult& result) {
            // The model's main queue outlives every task posted to the session queue.
            queue->post([model, request, result] {
                // A newer start or a stop has raised the counter, so this result must not
                // overwrite the current state.
                if (!model || request != model->m_startRequests) return;
                if (result) {
                    model->publish(model->m_inputFormat, std::optional(*result),
                                   &AppModel::inputFormatChanged);
                    model->publish(model->m_cameraError, std::nullopt,
                                   &AppModel::cameraErrorChanged);
                } else {
                    std::optional<std::string> text;
                    text.emplace(result.error().description());
                    model->publish(model->m_cameraError, std::move(text),
                                   &AppModel::cameraErrorChanged);
                    // Nothing runs now, so the next restart without force tries again.
                    model->m_running.reset();
                }
            });
        });
    });
    // Concurrently with the start, on the controller's own queue.
    UVCController::shared().apply(camera->id, stored.hardware);
}

void AppModel::stopCapture() {
    if (!m_running) return;
    m_capture->stop();
    // Cleared so that the next restartCapture without force starts even the same camera again.
    m_running.reset();
    // A completion still on its way belongs to a camera that no longer runs.
    ++m_startRequests;
    publish(m_inputFormat, std::nullopt, &AppModel::inputFormatChanged);
}

void AppModel::updateCameraList() {
    const std::uint64_t request = ++m_listRequests;
    m_capture->sessionQueue().post([capture = std::weak_ptr(m_capture), model = QPointer(this),
                                    queue = m_mainQueue.get(), backend = m_bauteile.cameras,
                                    request] {
        if (!capture.lock() || !backend) return;
        std::vector<CameraInfo> cameras = CameraCapture::availableCameras(*backend);
        queue->post([model, request, cameras = std::move(cameras)]() mutable {
            // Of several overlapping scans, the one requested last decides the list.
            if (!model || request != model->m_listRequests) return;
            model->publish(model->m_cameras, std::move(cameras), &AppModel::camerasChanged);
            const Profile profile = model->activeProfile();
            if (profile.cameraID) {
                bool listed = false;
                for (const CameraInfo& camera : model->m_cameras) {
                    listed = listed || camera.id == *profile.cameraID;
                }
                if (!listed) log.notice("Gewählte Kamera fehlt, nehme die erste");
            }
            // Forced, so a camera that comes back under the same id is started afresh; with an
            // empty list this stops the capture.
            model->restartCapture(true);
        });
    });
}

}  // namespace tessora
