/*
 * Reads and writes the text form of a video format and hashes formats for use as container keys.
 * parse cuts the text at its separators, hands each piece to readDecimal and keeps the numbers in
 * the order found. Signs and zero get through readDecimal and are refused only at the end of
 * parse.
 */
#include "camera-extension/protocol/StreamFormatSpec.h"

#include <array>
#include <charconv>
#include <functional>
#include <initializer_list>
#include <system_error>

namespace tessora {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::int64_t> readDecimal(std::string_view piece) {
    std::string_view digits = piece;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    // Catches an empty piece as well as a lone sign, and makes the later look at the first
    // character valid.
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (!isDigit(c)) return std::nullopt;
    }
    // from_chars takes "-" but not "+"; reading the minus with the digits keeps INT64_MIN.
    const std::string_view number = piece.front() == '+' ? digits : piece;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // A number beyond int64, such as 9223372036854775808, sets the error and gives none.
    if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
    return value;
}

std::string StreamFormatSpec::text() const {
    return std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(fps);
}

std::optional<StreamFormatSpec> StreamFormatSpec::parse(std::string_view text) {
    std::array<std::int64_t, 3> values{};
    std::size_t count = 0;
    std::size_t start = 0;
    // Running up to and including the size lets the last piece end the loop: in "1280x720@30"
    // pieces start at 0, 5 and 9, the last stops at 11, and start becomes 12.
    while (start <= text.size()) {
        std::size_t stop = text.find_first_of("x@", start);
        if (stop == std::string_view::npos) stop = text.size();
        const std::string_view piece = text.substr(start, stop - start);
        if (!piece.empty()) {
            if (const auto value = readDecimal(piece)) {
                // A fourth number rejects the text, but unreadable pieces never get this far:
                // "1280x720@30@1" fails while "1280x720@30@a" passes.
                if (count == values.size()) return std::nullopt;
                values[count++] = *value;
            }
        }
        start = stop + 1;
    }
    if (count != values.size()) return std::nullopt;
    for (std::int64_t value : values) {
        if (value <= 0) return std::nullopt;
    }
    return StreamFormatSpec{values[0], values[1], values[2]};
}

}  // namespace tessora

std::size_t std::hash<tessora::StreamFormatSpec>::operator()(
    const tessora::StreamFormatSpec& format) const noexcept {
    // Combined in the order width, height, fps.
    std::size_t seed = 0;
    for (std::int64_t value : {format.width, format.height, format.fps}) {
        // Feeding the running seed back in makes the position count, so 1280x720 and 720x1280 are
        // mixed differently.
        seed ^= std::hash<std::int64_t>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
}
