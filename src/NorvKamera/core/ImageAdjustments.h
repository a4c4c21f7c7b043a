#pragma once
// The picture adjustments of a profile: exposure, warmth, tint, contrast, saturation and
// sharpness; the frame pipeline applies them. Any thread, a plain value.
// All six keys are required numbers when read: an object lacking one fails the record.

#include <nlohmann/json_fwd.hpp>

#include "base/DecodeContext.h"

namespace tessora {

struct ImageAdjustments {
    // What the settings' sliders offer; stored values are not clamped to it.
    struct Range {
        double lower;
        double upper;
    };
    static constexpr Range exposureRange{-2, 2};
    static constexpr Range warmthRange{-3000, 3000};
    static constexpr Range tintRange{-100, 100};  // the green/magenta axis
    static constexpr Range contrastRange{0.5, 1.5};
    static constexpr Range saturationRange{0, 2};
    static constexpr Range sharpnessRange{0, 1};

    // The defaults are the neutral values of a profile without adjustments.
    double exposure = 0;
    double warmth = 0;
    double tint = 0;
    double contrast = 1;
    double saturation = 1;
    double sharpness = 0;

    friend bool operator==(const ImageAdjustments&, const ImageAdjustments&) = default;
};

nlohmann::ordered_json encode(const ImageAdjustments& adjustments);
base::Decoded<ImageAdjustments> decodeImageAdjustments(const nlohmann::json& value,
                                                       base::DecodeContext& context);

}  // namespace tessora
