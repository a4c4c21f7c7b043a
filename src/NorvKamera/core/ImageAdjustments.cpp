/*
 * Turns picture adjustments into a JSON object and back by walking one table that pairs a key with
 * a member. Both directions use that table, so a key added there is written and also required from
 * then on. Reading stops at the first key that fails and returns that failure, not a partly filled
 * value.
 */
#include "NorvKamera/core/ImageAdjustments.h"

#include <array>
#include <utility>

#include "base/JsonReading.h"

namespace tessora {

namespace {

// Field order is key order, for writing and for which missing key a failure names first.
using Field = std::pair<const char*, double ImageAdjustments::*>;
constexpr std::array<Field, 6> fields{{
    {"exposure", &ImageAdjustments::exposure},
    {"warmth", &ImageAdjustments::warmth},
    {"tint", &ImageAdjustments::tint},
    {"contrast", &ImageAdjustments::contrast},
    {"saturation", &ImageAdjustments::saturation},
    {"sharpness", &ImageAdjustments::sharpness},
}};

}  // namespace

nlohmann::ordered_json encode(const ImageAdjustments& adjustments) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    // ordered_json keeps insertion order, so the keys come out as the table lists them.
    for (const auto& [key, member] : fields) json[key] = adjustments.*member;
    return json;
}

base::Decoded<ImageAdjustments> decodeImageAdjustments(const nlohmann::json& value,
                                                       base::DecodeContext& context) {
    if (!value.is_object()) return base::unexpected(context.wrongKind(value, "Objekt"));
    ImageAdjustments adjustments;
    for (const auto& [key, member] : fields) {
        const auto real = base::getDouble(value, key);
        if (!real) {
            return base::unexpected(context.readFailure(real.error(), value, key, "Zahl"));
        }
        // Taken over as read: an exposure of 5 stays 5, although exposureRange ends at 2.
        adjustments.*member = *real;
    }
    return adjustments;
}

}  // namespace tessora
