#pragma once
// How a profile frames the picture: the full crop, a fixed manual crop, or automatic framing at
// a zoom level. Stored in profiles and old camera looks; any thread, a plain value.
// Coded as a single-key object naming the case ({"auto":{"_0":"wide"}}); a value with no case
// key or more than one fails with the text invalidKeyCount.

#include <optional>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "CameraFraming/ManualFrame.h"
#include "CameraFraming/ZoomLevel.h"
#include "base/DecodeContext.h"

namespace tessora {

struct FramingMode {
    enum class Kind { off, manual, automatic };

    struct Off {
        friend bool operator==(const Off&, const Off&) = default;
    };
    struct Manual {
        ManualFrame frame;
        friend bool operator==(const Manual&, const Manual&) = default;
    };
    struct Auto {
        ZoomLevel zoom = ZoomLevel::normal;
        friend bool operator==(const Auto&, const Auto&) = default;
    };

    // Automatic at the normal level: what a profile or old look without a readable value gets.
    std::variant<Off, Manual, Auto> value = Auto{};

    static FramingMode off() { return {Off{}}; }
    static FramingMode manual(const ManualFrame& frame) { return {Manual{frame}}; }
    static FramingMode automatic(ZoomLevel zoom) { return {Auto{zoom}}; }

    // The alternatives are declared in the order of Kind.
    Kind kind() const { return static_cast<Kind>(value.index()); }
    // The payload of the case, or nullopt for the other cases.
    std::optional<ManualFrame> manualFrame() const;
    std::optional<ZoomLevel> zoomLevel() const;

    // Same case and equal payload.
    friend bool operator==(const FramingMode&, const FramingMode&) = default;
};

// The reason a framing value with no or several case keys fails with, as stored documents'
// decoder has always put it.
inline constexpr std::string_view invalidKeyCount = base::invalidCaseCount;

nlohmann::ordered_json encode(const FramingMode& mode);
// Keys other than "off", "manual" and "auto" are ignored; a case key holding null counts as
// missing. The case's value must be an object; "_0" holds the payload of manual and auto.
base::Decoded<FramingMode> decodeFramingMode(const nlohmann::json& value,
                                             base::DecodeContext& context);

}  // namespace tessora
