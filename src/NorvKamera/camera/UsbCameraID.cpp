/*
 * Packs the sysfs strings of a USB device into one fixed-width hex string. The parts go through
 * one strict number helper, so a single malformed or oversized part makes the whole ID none.
 */
#include "NorvKamera/camera/UsbCameraID.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

namespace tessora {

namespace {

constexpr int maxPorts = 6;
constexpr unsigned maxPort = 15;
constexpr unsigned maxBus = 255;

// from_chars stops at the first foreign character, so the end check is what refuses "4x".
std::optional<unsigned> number(std::string_view text, int base, unsigned largest) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > largest) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::string> usbCameraID(std::string_view busnum, std::string_view devpath,
                                       std::string_view idVendor, std::string_view idProduct) {
    const auto bus = number(busnum, 10, maxBus);
    const auto vendor = number(idVendor, 16, 0xffff);
    const auto product = number(idProduct, 16, 0xffff);
    if (!bus || !vendor || !product || devpath.empty()) return std::nullopt;
    // Bus 1 with path "1.4.2" gives 0x01000000 | 0x00100000 | 0x00040000 | 0x00002000 =
    // 0x01142000.
    std::uint32_t location = *bus << 24;
    int shift = 20;
    while (!devpath.empty()) {
        const std::size_t dot = devpath.find('.');
        const auto port = number(devpath.substr(0, dot), 10, maxPort);
        // Six levels use the shifts 20 down to 0; a seventh arrives with -4 and is refused before
        // shifting.
        if (!port || shift < 0) return std::nullopt;
        location |= *port << shift;
        shift -= 4;
        if (dot == std::string_view::npos) break;
        devpath.remove_prefix(dot + 1);
        // Without this the loop would end after a trailing dot and accept "1." as "1".
        if (devpath.empty()) return std::nullopt;
    }
    static_assert(maxPorts * 4 == 24);
    char text[2 + 8 + 4 + 4 + 1];
    std::snprintf(text, sizeof text, "0x%08x%04x%04x", location, *vendor, *product);
    return std::string(text);
}

}  // namespace tessora
