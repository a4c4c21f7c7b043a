/*
 * Reads single members out of a JSON object and turns Base64 text into float samples. The member
 * readers share one pattern: look the key up, check its kind, and give nullopt for anything else,
 * so a caller cannot tell a missing member from an unusable one. helferGanzzahl handles true
 * integers itself and hands the other kinds to helferZahl, which brings in booleans and reals.
 */
#include "NorvKamera/interpreter/HelferWerte.h"
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>

#include "base/Base64.h"

namespace tessora {

std::optional<double> helferZahl(const nlohmann::json& objekt, std::string_view key) {
    if (!objekt.is_object()) return std::nullopt;
    const auto it = objekt.find(key);
    if (it == objekt.end()) return std::nullopt;
    if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    if (!it->is_number()) return std::nullopt;
    const double wert = it->get<double>();
    if (!std::isfinite(wert)) return std::nullopt;
    return wert;
}

std::optional<std::int64_t> helferGanzzahl(const nlohmann::json& objekt, std::string_view key) {
    if (!objekt.is_object()) return std::nullopt;
    const auto it = objekt.find(key);
    if (it == objekt.end()) return std::nullopt;
    // Integers keep all their digits; only reals go through the truncation.
    if (it->is_number_unsigned()) {
        const auto wert = it->get<std::uint64_t>();
        // A larger value would turn negative in the cast: 2^63 would become -2^63.
        if (wert > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(wert);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    const auto zahl = helferZahl(objekt, key);
    if (!zahl) return std::nullopt;
    // Truncation goes toward zero, so 2.7 gives 2 and -2.7 gives -2; a boolean arrives here as 1.0
    // or 0.0.
    const double gekappt = std::trunc(*zahl);
    // 2^63 itself is out of range; -2^63 is the smallest value.
    if (gekappt >= 9223372036854775808.0 || gekappt < -9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(gekappt);
}

std::optional<std::string> helferText(const nlohmann::json& objekt, std::string_view key) {
    if (!objekt.is_object()) return std::nullopt;
    const auto it = objekt.find(key);
    if (it == objekt.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::vector<float>> pcmAusBase64(std::string_view text) {
    const auto bytes = base::decodeBase64(text);
    if (!bytes) return std::nullopt;
    // Bytes after the last whole sample are ignored.
    std::vector<float> samples(bytes->size() / 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes->data()) + 4 * i;
        // Building the word by shifts makes the result independent of the host's byte order: 00 00
        // 80 3F gives 0x3F800000, which is 1.0f. Ten bytes make two samples.
        const std::uint32_t bits = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                   std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
        std::memcpy(&samples[i], &bits, 4);
    }
    return samples;
}

}  // namespace tessora
