/*
 * Writes the light correction as a JSON object and reads it back. Reading checks for an object,
 * then "enabled", then "strength", and returns at the first failure, so when both are wrong only
 * "enabled" is named.
 */
#include "NorvKamera/core/LightSettings.h"

#include "base/JsonReading.h"

namespace tessora {

nlohmann::ordered_json encode(const LightSettings& light) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["enabled"] = light.enabled;
    json["strength"] = light.strength;
    return json;
}

base::Decoded<LightSettings> decodeLightSettings(const nlohmann::json& value,
                                                 base::DecodeContext& context) {
    if (!value.is_object()) return base::unexpected(context.wrongKind(value, "Objekt"));
    LightSettings light;

    const auto enabled = base::getBool(value, "enabled");
    if (!enabled) {
        return base::unexpected(context.readFailure(enabled.error(),
                                                    value, "enabled", "Wahrheitswert"));
    }
    light.enabled = *enabled;

    const auto strength = base::getDouble(value, "strength");
    if (!strength) {
        return base::unexpected(context.readFailure(strength.error(), value, "strength", "Zahl"));
    }
    // No range is checked: a stored strength of 3 is kept as 3.
    light.strength = *strength;
    return light;
}

}  // namespace tessora
