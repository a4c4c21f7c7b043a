#pragma once
// A camera video format and its one text form, "1280x720@30": the camera extension publishes
// its output format so, the camera settings store the wanted input format so, and log lines
// show it. Any thread, a plain value. parse gives none for a text it cannot accept.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessora {

struct StreamFormatSpec {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t fps = 0;

    // Width, "x", height, "@", fps in plain decimal, a negative value with a leading "-".
    std::string text() const;

    // Lenient on purpose: "x" and "@" are interchangeable separators, empty and unreadable
    // pieces are dropped; accepted only when exactly three integers above 0 remain.
    static std::optional<StreamFormatSpec> parse(std::string_view text);

    friend bool operator==(const StreamFormatSpec&, const StreamFormatSpec&) = default;
};

// An optional "+" or "-" and one or more digits 0-9, nothing else, within int64: how every number
// of the format text reads, and the virtual camera's demand too.
std::optional<std::int64_t> readDecimal(std::string_view text);

}  // namespace tessora

template <>
struct std::hash<tessora::StreamFormatSpec> {
    std::size_t operator()(const tessora::StreamFormatSpec& format) const noexcept;
};
