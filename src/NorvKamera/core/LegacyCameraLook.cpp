#include "NorvKamera/core/LegacyCameraLook.h"

#include <utility>

namespace tessora {

namespace {

// The member read by `decode`, or the default when it is missing or cannot be read. The old
// bytes are kept by the migration before it writes back, so a member left at its default here
// is not noted as a loss.
template <class T, class Decode>
void readOrKeep(const nlohmann::json& object, const char* key, base::DecodeContext& context,
                Decode decode, T& field) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return;
    auto scope = context.enter(key);
    if (auto read = decode(*it, context)) field = std::move(read).value();
}

}  // namespace

base::Decoded<LegacyCameraLook> decodeLegacyCameraLook(const nlohmann::json& value,
                                                       base::DecodeContext& context) {
    if (!value.is_object()) return base::unexpected(context.wrongKind(value, "Objekt"));
    LegacyCameraLook look;
    readOrKeep(value, "framing", context, decodeFramingMode, look.framing);
    readOrKeep(value, "manualFrame", context, decodeManualFrame, look.manualFrame);
    readOrKeep(value, "adjustments", context, decodeImageAdjustments, look.adjustments);
    readOrKeep(value, "light", context, decodeLightSettings, look.light);
    readOrKeep(value, "autoZoom", context, decodeZoomLevel, look.autoZoom);
    return look;
}

}  // namespace tessora
