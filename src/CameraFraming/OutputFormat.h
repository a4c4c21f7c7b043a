#pragma once
// The picture the pipeline sends: width, height and frame rate. Stored with the camera looks,
// read by the geometry (aspect) and the cropper (buffer size). Any thread, a plain value.
// Coded as {"width", "height", "framesPerSecond"}, all three required whole numbers; a reader
// failure names the member. Sizes are not checked here: the cropper refuses degenerate ones.

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "base/DecodeContext.h"

namespace tessora {

struct OutputFormat {
    std::int64_t width = 1280;
    std::int64_t height = 720;
    std::int64_t framesPerSecond = 30;

    // The two formats offered to the user; a default-made format is the first.
    static const OutputFormat hd720;
    static const OutputFormat hd1080;

    // Width ÷ height; not finite for a zero height, which the geometry factory refuses.
    double aspect() const {
        return static_cast<double>(width) / static_cast<double>(height);
    }

    friend bool operator==(const OutputFormat&, const OutputFormat&) = default;
};

inline constexpr OutputFormat OutputFormat::hd720{1280, 720, 30};
inline constexpr OutputFormat OutputFormat::hd1080{1920, 1080, 30};

nlohmann::ordered_json encode(const OutputFormat& format);
// Fails unless all three members are whole numbers within int64 (60.0 reads as 60).
base::Decoded<OutputFormat> decodeOutputFormat(const nlohmann::json& value,
                                               base::DecodeContext& context);

}  // namespace tessora
