/*
 * Finds out whether the cameras may be opened by trying their device nodes in turn until one
 * settles the question. The queued form does the opening on the session queue and posts the result
 * to the main queue; the direct form makes its caller wait.
 */
#include "NorvKamera/core/CameraAccess.h"

#include <cerrno>

#include <QCoreApplication>

#include "base/Executor.h"

namespace tessora {

bool cameraAccessGranted(V4l2System& system) {
    const std::vector<V4l2Node> nodes = system.nodes();
    if (nodes.empty()) return true;  // nothing to refuse: a camera plugged in later is checked then
    for (const V4l2Node& node : nodes) {
        const int fd = system.open(node.devnode);
        if (fd >= 0) {
            system.close(fd);
            return true;
        }
        // The error is a negated errno. Any other failure, such as -EBUSY, is no refusal and ends
        // the search as granted.
        if (fd != -EACCES && fd != -EPERM) return true;
    }
    return false;
}

std::string cameraAccessRefusedText() {
    return QCoreApplication::translate(
               "CameraAccess",
               "Kamera-Zugriff verweigert (Gerätedatei nicht lesbar, Gruppe „video“ prüfen)")
        .toStdString();
}

void CameraAccess::request(base::Executor& sessionQueue, base::Executor& mainQueue,
                           std::function<void(bool granted)> answer,
                           std::shared_ptr<V4l2System> system) {
    // The main queue is captured by reference and must outlive the posted check; the shared
    // pointer keeps the system alive until then.
    sessionQueue.post([&mainQueue, answer = std::move(answer), system = std::move(system)] {
        const bool granted = cameraAccessGranted(*system);
        mainQueue.post([answer, granted] {
            if (answer) answer(granted);
        });
    });
}

bool CameraAccess::authorised(const std::shared_ptr<V4l2System>& system) {
    return cameraAccessGranted(*system);
}

}  // namespace tessora
