/*
 * Parses a whole string into a 64-bit integer or returns none. split() takes off one sign and
 * insists on digits, magnitude() reads them as an unsigned number, and the two public functions
 * then apply sign and range.
 */
#include "TessoraKI/Arguments.h"

#include <charconv>
#include <limits>

namespace tessora::ki {

namespace {

// The sign taken off, and the digits that must remain; std::from_chars refuses "+".
struct Signed {
    bool negative = false;
    std::string_view digits;
};

std::optional<Signed> split(std::string_view text) {
    Signed s;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        s.negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Catches an empty argument as well as a lone sign.
    if (text.empty()) return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    s.digits = text;
    return s;
}

std::optional<std::uint64_t> magnitude(std::string_view digits) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The digits are checked already, so a failure here means a value above the unsigned 64-bit
    // range.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::int64_t> parseSigned(std::string_view text) {
    const auto s = split(text);
    if (!s) return std::nullopt;
    const auto m = magnitude(s->digits);
    if (!m) return std::nullopt;
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (s->negative) {
        // The negative side reaches one further: 9223372036854775808 has no positive counterpart
        // to negate, so the minimum is returned directly.
        if (*m > largest + 1) return std::nullopt;
        return *m == largest + 1 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(*m);
    }
    if (*m > largest) return std::nullopt;
    return static_cast<std::int64_t>(*m);
}

std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
    const auto s = split(text);
    if (!s) return std::nullopt;
    const auto m = magnitude(s->digits);
    // "-0" passes as 0, "-1" does not.
    if (!m || (s->negative && *m != 0)) return std::nullopt;
    return *m;
}

}  // namespace tessora::ki
