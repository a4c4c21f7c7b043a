#pragma once
// The light correction of a profile: whether it is on and how strongly it works. Read and
// written with the profile; the light controller applies it. Any thread, a plain value.
// Both keys are required when read; a missing or mistyped one fails the record.

#include <nlohmann/json_fwd.hpp>

#include "base/DecodeContext.h"

namespace tessora {

struct LightSettings {
    bool enabled = true;
    // The built-in profiles use 0.7 and 0.9; a profile without "light" gets on with 0.7.
    double strength = 0.7;

    friend bool operator==(const LightSettings&, const LightSettings&) = default;
};

nlohmann::ordered_json encode(const LightSettings& light);
base::Decoded<LightSettings> decodeLightSettings(const nlohmann::json& value,
                                                 base::DecodeContext& context);

}  // namespace tessora
