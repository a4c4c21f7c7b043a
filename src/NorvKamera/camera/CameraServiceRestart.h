#pragma once
// Restarts our own camera service, the user unit that hosts the camera extension, so a new or
// replaced extension is picked up: "systemctl --user restart", spawned without a shell, no
// administrator rights. Thread: restartCameraService on the main thread; the command runs on the
// worker "software.ombrelon.tessora.camera-service" and the outcome comes back on the executor
// given at construction, which must outlive this object. Failures come back as the outcome.

#include <functional>
#include <string>

#include <QString>

#include "base/Executor.h"
#include "base/SerialQueue.h"

namespace tessora {

struct RestartOutcome {
    enum class Kind {
        restarted,
        // Kept for callers that handle a declined prompt; nothing asks, so it never comes.
        cancelled,
        failed,
    };
    Kind kind = Kind::failed;
    // For the user, set when failed.
    QString message{};

    bool operator==(const RestartOutcome&) const = default;
};

class CameraServiceRestart final {
public:
    static constexpr const char* systemctlPath = "/usr/bin/systemctl";
    static constexpr const char* unitName = "tessora-camera.service";

    // `command` is an absolute path, run as `command --user restart tessora-camera.service`;
    // tests pass a script of their own.
    explicit CameraServiceRestart(base::Executor& deliverOn, std::string command = systemctlPath);
    // Waits for a restart still running.
    ~CameraServiceRestart();

    CameraServiceRestart(const CameraServiceRestart&) = delete;
    CameraServiceRestart& operator=(const CameraServiceRestart&) = delete;

    void restartCameraService(std::function<void(RestartOutcome)> done);

private:
    base::Executor& m_deliverOn;
    const std::string m_command;
    base::SerialQueue m_worker;  // last: joined before the fields it uses go
};

}  // namespace tessora
