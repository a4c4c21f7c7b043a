#pragma once
// What spoils the camera picture right now (no face, dark face, back light, low frame rate, ...),
// derived from the pipeline's statistics and three switches of the app core. The panel and the
// mirror window ask for the list when they draw and show a button for a hint's fix.
// Main thread (the texts are Qt translations); nothing fails, no hint means nothing to say.

#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "CameraFraming/FramingMode.h"
#include "NorvKamera/camera/PipelineStats.h"

namespace tessora {

struct ReadinessHint {
    enum class Level { info, warning };
    enum class Fix { enableLight, zoomOut, videoEffects };

    // Fixed per kind of hint: "noface", "dark", "bright", "backlight", "systemeffects", "res",
    // "track", "edge", "fps".
    std::string id;
    Level level = Level::info;
    QString text;
    std::optional<Fix> fix;

    // The hints in the order the panel shows them; empty before the first frame.
    static std::vector<ReadinessHint> list(const PipelineStats& stats,
                                           const FramingMode& framingMode, bool lightOn,
                                           bool gestureReactionsOn);

    friend bool operator==(const ReadinessHint&, const ReadinessHint&) = default;
};

// The label of the button that applies a fix.
QString label(ReadinessHint::Fix fix);

}  // namespace tessora
