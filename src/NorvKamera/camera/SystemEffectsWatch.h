#pragma once
// Watches which camera effects of the system run on the captured camera and reports when one
// begins and when all have ended; the app core hands the report to the frame pipeline
// (FramePipeline::setSystemEffect). Thread: watch on the capture's session queue,
// onRunningChange outside any lock. Nothing fails.
// Least layer, completed with the camera effects watch: Linux lays no effects of its own over a
// camera, so no format supports them and nothing is ever reported.

#include <functional>
#include <optional>
#include <string>

namespace tessora {

class SystemEffectsWatch {
public:
    // The camera's active format supports the system's camera effects.
    bool supported() const { return false; }
    // Switches the watch to a camera (its unique id) or to none.
    void watch(const std::optional<std::string>& /*cameraID*/) {}

    // True when a new effect began, false when none is left.
    std::function<void(bool running)> onRunningChange;
};

}  // namespace tessora
