#pragma once
// Follows the camera effects of the system on the running camera and reports when one begins and
// when all have ended (onRunningChange; the app core hands it to FramePipeline::setSystemEffect
// and reads supported() for the readiness hints). Thread: any; the state is guarded by sperre,
// onRunningChange is called outside it. Nothing fails.
// Linux has no such effects: no camera format supports them and watch() has nothing to observe,
// so the system never reports one. update() is what an observation would report, built whole.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessora {

class SystemEffectsWatch final {
public:
    SystemEffectsWatch() = default;
    SystemEffectsWatch(const SystemEffectsWatch&) = delete;
    SystemEffectsWatch& operator=(const SystemEffectsWatch&) = delete;

    // The running camera's format supports the system's camera effects: never on Linux.
    bool supported() const;

    // Switches the watch to a camera (its unique id) or to none. Effects that were running end
    // with it and are reported as over.
    void watch(const std::optional<std::string>& cameraID);

    // The effects now in progress, each its type, "@" and its start in seconds. Logs and reports
    // a new effect (one not in the previous list) and the end of the last one.
    void update(std::vector<std::string> entries);

    // True when a new effect began, false when none is left. Set before the first watch().
    std::function<void(bool running)> onRunningChange;

private:
    mutable std::mutex sperre;
    // Guarded by sperre.
    bool m_supported = false;
    std::vector<std::string> m_running;
};

}  // namespace tessora
