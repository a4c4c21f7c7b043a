#pragma once
// The USB identity inside a camera's unique ID: "0x" + location + vendor + product, in hex. The
// V4L2 discovery makes it from sysfs; the USB controls and the camera-settings key read it back.
// Thread: any; pure functions, no failure beyond "none".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessora {

struct UsbIdentity {
    std::uint32_t location = 0;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;

    friend bool operator==(const UsbIdentity&, const UsbIdentity&) = default;
};

// "0x" and at least 9 hex digits (either case): the last 8 are vendor and product, the rest the
// location, which must fit 32 bits. Anything else is no USB camera.
std::optional<UsbIdentity> usbIdentity(std::string_view uniqueID);

// The location of a USB device from sysfs `busnum` and `devpath` ("1.4.2"): the bus in the top
// byte, then one nibble per port, most significant first. None when the bus is above 255, a port
// lies outside 1…15 or the chain is deeper than 6: such a camera gets no USB unique ID.
std::optional<std::uint32_t> usbLocationID(unsigned busNumber, std::string_view devpath);

// "0x" + %08x location + %04x vendor + %04x product, which usbIdentity reads back.
std::string usbUniqueID(const UsbIdentity& identity);

}  // namespace tessora
