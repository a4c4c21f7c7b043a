#pragma once
// Whether this user may open the cameras: Linux asks no permission, the device files decide.
// Access counts as refused only when there are video nodes and every one refuses open() with
// EACCES or EPERM (a busy or vanishing node is no refusal). Thread: request() from any thread,
// the check on the session queue, the answer on the main queue; the rest any thread.

#include <functional>
#include <memory>
#include <string>

#include "NorvKamera/camera/V4l2System.h"

namespace tessora {

namespace base {
class Executor;
}

// Opens (and closes) the nodes to find out.
bool cameraAccessGranted(V4l2System& system);

// "Kamera-Zugriff verweigert (Gerätedatei nicht lesbar, Gruppe „video“ prüfen)", translated.
std::string cameraAccessRefusedText();

class CameraAccess {
public:
    static void request(base::Executor& sessionQueue, base::Executor& mainQueue,
                        std::function<void(bool granted)> answer,
                        std::shared_ptr<V4l2System> system = linuxV4l2System());

    // The same check, on the calling thread.
    static bool authorised(const std::shared_ptr<V4l2System>& system = linuxV4l2System());
};

}  // namespace tessora
