/*
 * Converts between the packed hex ID of a USB camera and its location, vendor and product numbers.
 * Parsing cuts the ID from its end, because vendor and product have a fixed width and the location
 * does not. The location builder walks a dotted port path, and the formatter pads its fields so
 * that the parser finds them again.
 */
#include "NorvKamera/camera/UsbIdentity.h"

#include <cstdio>

namespace tessora {

namespace {

std::optional<unsigned> hexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

// Leading zeros are fine; only the value has to fit.
std::optional<std::uint32_t> hexValue(std::string_view digits) {
    // 64 bits leave room for one more digit after a value that just fitted 32, so the check in the
    // loop sees the overflow instead of a wrapped number.
    std::uint64_t value = 0;
    for (char c : digits) {
        const std::optional<unsigned> digit = hexDigit(c);
        if (!digit) return std::nullopt;
        value = value * 16 + *digit;
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

constexpr std::size_t maximumPortDepth = 6;

}  // namespace

std::optional<UsbIdentity> usbIdentity(std::string_view uniqueID) {
    if (!uniqueID.starts_with("0x")) return std::nullopt;
    const std::string_view digits = uniqueID.substr(2);
    // Eight digits of vendor and product plus at least one of location: "0x01142000046d1234"
    // splits into 01142000, 046d and 1234.
    if (digits.size() < 9) return std::nullopt;
    const std::string_view locationDigits = digits.substr(0, digits.size() - 8);
    const std::optional<std::uint32_t> vendor = hexValue(digits.substr(digits.size() - 8, 4));
    const std::optional<std::uint32_t> product = hexValue(digits.substr(digits.size() - 4));
    const std::optional<std::uint32_t> location = hexValue(locationDigits);
    if (!vendor || !product || !location) return std::nullopt;
    return UsbIdentity{*location, static_cast<std::uint16_t>(*vendor),
                       static_cast<std::uint16_t>(*product)};
}

std::optional<std::uint32_t> usbLocationID(unsigned busNumber, std::string_view devpath) {
    if (busNumber > 0xff || devpath.empty()) return std::nullopt;
    std::uint32_t location = busNumber << 24;
    std::size_t depth = 0;
    std::size_t start = 0;
    // With <= a trailing dot yields one more, empty part, which is refused; after the last part
    // start is size + 1 and the loop ends.
    while (start <= devpath.size()) {
        std::size_t end = devpath.find('.', start);
        if (end == std::string_view::npos) end = devpath.size();
        const std::string_view part = devpath.substr(start, end - start);
        // Two digits at most keep port below 100, so the sum cannot overflow.
        if (part.empty() || part.size() > 2) return std::nullopt;
        unsigned port = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            port = port * 10 + static_cast<unsigned>(c - '0');
        }
        // The depth is tested before the shift: depth 5 shifts by 0, and one more would drop below
        // it.
        if (port < 1 || port > 15 || depth == maximumPortDepth) return std::nullopt;
        location |= port << (20 - 4 * depth);
        ++depth;
        start = end + 1;
    }
    return location;
}

std::string usbUniqueID(const UsbIdentity& identity) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08x%04x%04x", static_cast<unsigned>(identity.location),
                  static_cast<unsigned>(identity.vendor), static_cast<unsigned>(identity.product));
    return text;
}

}  // namespace tessora
