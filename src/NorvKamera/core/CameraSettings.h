#pragma once
// What the app keeps per camera: the chosen input format and the hardware-control values.
// Held in AppSettings.cameras under the camera key; read by the capture when a camera starts.
// Any thread, a plain value. A present value of the wrong form under either key fails the
// whole record, so the document drops that camera alone.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/DecodeContext.h"

namespace tessora {

struct CameraSettings {
    // "1280x720@30"; the capture parses it when it (re)starts. None: the capture chooses.
    std::optional<std::string> inputFormat;
    // Control identifier to its integer value; written sorted by key.
    std::map<std::string, std::int64_t> hardware;

    friend bool operator==(const CameraSettings&, const CameraSettings&) = default;
};

// "inputFormat" only when set, "hardware" always (an empty object when there are none).
nlohmann::ordered_json encode(const CameraSettings& settings);
// Hardware values must be whole numbers within 64 bits (5.0 reads as 5, 2.5 fails); a null
// value counts as no entry.
base::Decoded<CameraSettings> decodeCameraSettings(const nlohmann::json& value,
                                                   base::DecodeContext& context);

}  // namespace tessora
