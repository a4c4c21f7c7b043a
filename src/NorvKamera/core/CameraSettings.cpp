/*
 * Converts one camera's settings to and from JSON. Reading stops at the first value of the wrong
 * form and returns an error instead of the partly filled settings, while missing or null keys keep
 * their defaults.
 */
#include "NorvKamera/core/CameraSettings.h"

#include <utility>

#include "base/JsonReading.h"

namespace tessora {

nlohmann::ordered_json encode(const CameraSettings& settings) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    // Leaving the key out keeps "none" intact, since the reader takes a missing key as no format.
    if (settings.inputFormat) json["inputFormat"] = *settings.inputFormat;
    nlohmann::ordered_json hardware = nlohmann::ordered_json::object();
    for (const auto& [control, controlValue] : settings.hardware) hardware[control] = controlValue;
    json["hardware"] = std::move(hardware);
    return json;
}

base::Decoded<CameraSettings> decodeCameraSettings(const nlohmann::json& value,
                                                   base::DecodeContext& context) {
    if (!value.is_object()) return base::unexpected(context.wrongKind(value, "Objekt"));
    CameraSettings settings;

    if (const auto it = value.find("inputFormat"); it != value.end() && !it->is_null()) {
        if (!it->is_string()) {
            return base::unexpected(context.wrongKind(*it, "Text", "inputFormat"));
        }
        settings.inputFormat = it->get<std::string>();
    }

    const auto hardware = value.find("hardware");
    if (hardware == value.end() || hardware->is_null()) return settings;
    // Held until the function returns, so it covers the errors for the object itself and for its
    // values.
    auto scope = context.enter("hardware");
    if (!hardware->is_object()) return base::unexpected(context.wrongKind(*hardware, "Objekt"));
    for (auto it = hardware->begin(); it != hardware->end(); ++it) {
        if (it->is_null()) continue;
        const auto controlValue = base::asInt(*it);
        if (!controlValue) {
            // One bad value discards the good ones too: {"a": 5, "b": 2.5} gives an error, not
            // settings with "a" alone.
            return base::unexpected(context.notAnInteger(*it, it.key()));
        }
        settings.hardware.emplace(it.key(), *controlValue);
    }
    return settings;
}

}  // namespace tessora
