#pragma once
// The manual crop of a profile: a zoom over the full crop and a centre in fractions of the
// source size. Stored in profiles and old camera looks; the geometry turns it into a crop.
// Any thread, a plain value. Coded as {"zoom": z, "center": [x, y]}; both keys are required.

#include <nlohmann/json_fwd.hpp>

#include "base/DecodeContext.h"

namespace tessora {

// A point in the camera frame, in pixels or in fractions of the frame as its user says.
struct FramePoint {
    double x = 0;
    double y = 0;

    friend bool operator==(const FramePoint&, const FramePoint&) = default;
};

struct ManualFrame {
    // 1 is the full crop; larger values show a smaller part of the picture.
    double zoom = 1;
    // The crop centre in fractions of the source width and height, y from the top.
    FramePoint center{0.5, 0.5};

    // Zoom 1 around the middle of the picture; the same as a default-made frame.
    static const ManualFrame centered;

    friend bool operator==(const ManualFrame&, const ManualFrame&) = default;
};

inline constexpr ManualFrame ManualFrame::centered{};

nlohmann::ordered_json encode(const ManualFrame& frame);
// Fails unless "zoom" is a number and "center" an array of exactly two numbers.
base::Decoded<ManualFrame> decodeManualFrame(const nlohmann::json& value,
                                             base::DecodeContext& context);

}  // namespace tessora
