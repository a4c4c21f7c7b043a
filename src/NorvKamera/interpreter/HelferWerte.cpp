#include "NorvKamera/interpreter/HelferWerte.h"
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>

#include "base/Base64.h"

namespace tessora {

namespace {

constexpr std::string_view ersatz = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `i`, or 0 with `ungueltig` set to how many
// bytes form the maximal invalid subpart (at least 1), following the Unicode recommendation.
std::size_t sequenz(std::string_view b, std::size_t i, std::size_t& ungueltig) {
    const auto u = [&](std::size_t k) { return static_cast<unsigned char>(b[k]); };
    const unsigned char c = u(i);
    ungueltig = 1;
    if (c < 0x80) return 1;
    std::size_t laenge = 0;
    unsigned char tief = 0x80;
    unsigned char hoch = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        laenge = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        laenge = 3;
        if (c == 0xE0) tief = 0xA0;
        if (c == 0xED) hoch = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        laenge = 4;
        if (c == 0xF0) tief = 0x90;
        if (c == 0xF4) hoch = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < laenge; ++k) {
        if (i + k >= b.size()) {
            ungueltig = k;
            return 0;
        }
        const unsigned char f = u(i + k);
        const unsigned char min = k == 1 ? tief : 0x80;
        const unsigned char max = k == 1 ? hoch : 0xBF;
        if (f < min || f > max) {
            ungueltig = k;
            return 0;
        }
    }
    return laenge;
}

}  // namespace

std::string alsUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t ungueltig = 0;
        const std::size_t laenge = sequenz(bytes, i, ungueltig);
        if (laenge > 0) {
            text.append(bytes.substr(i, laenge));
            i += laenge;
        } else {
            text.append(ersatz);
            i += ungueltig;
        }
    }
    return text;
}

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
        if (wert > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(wert);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    const auto zahl = helferZahl(objekt, key);
    if (!zahl) return std::nullopt;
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
        const std::uint32_t bits = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                   std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
        std::memcpy(&samples[i], &bits, 4);
    }
    return samples;
}

}  // namespace tessora
