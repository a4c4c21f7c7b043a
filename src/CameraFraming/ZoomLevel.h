#pragma once
// The zoom level of automatic framing and how much of the crop a face fills at each level.
// Used by profiles, old camera looks, the framer and the geometry; any thread, a plain value.
// Stored as its text value; decodeZoomLevel fails on anything but the three exact texts.

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/DecodeContext.h"

namespace tessora {

enum class ZoomLevel { tight, normal, wide };

inline constexpr std::array<ZoomLevel, 3> allZoomLevels{ZoomLevel::tight, ZoomLevel::normal,
                                                        ZoomLevel::wide};

// The share of the crop height that the face should fill.
constexpr double faceFraction(ZoomLevel level) {
    switch (level) {
    case ZoomLevel::tight: return 0.4;
    case ZoomLevel::normal: return 0.28;
    case ZoomLevel::wide: return 0.19;
    }
    return 0.28;
}

// "tight", "normal", "wide".
std::string_view textValue(ZoomLevel level);
// Exact, case-sensitive match of a text value.
std::optional<ZoomLevel> zoomLevelFromText(std::string_view text);

nlohmann::ordered_json encode(ZoomLevel level);
base::Decoded<ZoomLevel> decodeZoomLevel(const nlohmann::json& value, base::DecodeContext& context);

}  // namespace tessora
