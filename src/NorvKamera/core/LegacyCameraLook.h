#pragma once
// The per-camera look of the oldest document format, which kept it in "cameras". Only the
// settings store's migration reads it, on the main thread; it is never written.
// Every key is optional and a value that cannot be read takes its default; only a value that
// is no object fails. A default-made look is the one used when no old look is found.

#include <nlohmann/json_fwd.hpp>

#include "CameraFraming/FramingMode.h"
#include "CameraFraming/ManualFrame.h"
#include "CameraFraming/ZoomLevel.h"
#include "NorvKamera/core/ImageAdjustments.h"
#include "NorvKamera/core/LightSettings.h"
#include "base/DecodeContext.h"

namespace tessora {

struct LegacyCameraLook {
    FramingMode framing;  // automatic at the normal level
    ManualFrame manualFrame = ManualFrame::centered;
    ImageAdjustments adjustments;  // neutral
    LightSettings light;           // on, strength 0.7
    ZoomLevel autoZoom = ZoomLevel::normal;

    friend bool operator==(const LegacyCameraLook&, const LegacyCameraLook&) = default;
};

base::Decoded<LegacyCameraLook> decodeLegacyCameraLook(const nlohmann::json& value,
                                                       base::DecodeContext& context);

}  // namespace tessora
