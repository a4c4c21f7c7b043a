#pragma once
// The unique identifier of a USB camera, from where it is plugged and what it is: "0x", the
// location as 8 hex digits (bus number in the top byte, then one nibble per port of the device
// path, most significant first), then 4 hex digits each of vendor and product number. The camera
// settings key and the USB controls read vendor and product back from it. Thread: any; pure.
// None when a part does not parse or the location does not fit (bus above 255, a port above 15
// or more than 6 levels); such a camera falls back to its V4L2 bus name.

#include <optional>
#include <string>
#include <string_view>

namespace tessora {

// busnum and the ports of devpath ("1.4.2") in decimal, as sysfs gives them; vendor and product
// in hex ("046d").
std::optional<std::string> usbCameraID(std::string_view busnum, std::string_view devpath,
                                       std::string_view idVendor, std::string_view idProduct);

}  // namespace tessora
