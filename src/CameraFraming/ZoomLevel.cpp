/*
 * Maps zoom levels to their stored texts and back. Encoding writes what textValue gives and
 * decoding searches allZoomLevels for a level whose textValue matches, so a changed spelling
 * changes both directions and texts already stored stop decoding.
 */
#include "CameraFraming/ZoomLevel.h"

namespace tessora {

std::string_view textValue(ZoomLevel level) {
    switch (level) {
    case ZoomLevel::tight: return "tight";
    case ZoomLevel::normal: return "normal";
    case ZoomLevel::wide: return "wide";
    }
    return "normal";
}

std::optional<ZoomLevel> zoomLevelFromText(std::string_view text) {
    for (const ZoomLevel level : allZoomLevels) {
        if (textValue(level) == text) return level;
    }
    return std::nullopt;
}

nlohmann::ordered_json encode(ZoomLevel level) { return std::string(textValue(level)); }

base::Decoded<ZoomLevel> decodeZoomLevel(const nlohmann::json& value,
                                         base::DecodeContext& context) {
    if (!value.is_string()) return base::unexpected(context.wrongKind(value, "Text"));
    // get_ref throws on a value that is not a string, so the kind check must come first.
    if (const auto level = zoomLevelFromText(value.get_ref<const std::string&>())) return *level;
    return base::unexpected(context.failure("keine Zoomstufe"));
}

}  // namespace tessora
