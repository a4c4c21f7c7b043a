#pragma once
// Which control units a USB video camera has, read from its raw descriptors (sysfs
// `descriptors`: the device descriptor, then the configuration with every interface's
// descriptors), and the table controls they offer. UVCDevice uses it when it opens a camera.
// Thread: any; pure functions. Malformed data never fails: what cannot be read stays absent.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "NorvKamera/camera/UVCControl.h"

namespace tessora {

struct UVCUnit {
    std::uint8_t id = 0;
    std::uint32_t controls = 0;  // the unit's control bitmap, at most its first 32 bits

    friend bool operator==(const UVCUnit&, const UVCUnit&) = default;
};

struct UVCUnits {
    std::optional<UVCUnit> cameraTerminal;
    std::optional<UVCUnit> processingUnit;

    friend bool operator==(const UVCUnits&, const UVCUnits&) = default;
};

// Notes one class-specific interface descriptor (`bytes` spans exactly its bLength) of the video
// control interface: a processing unit or a camera-type input terminal replaces the one noted
// before; anything else changes nothing.
void noteUnitDescriptor(UVCUnits& units, std::span<const std::uint8_t> bytes);

// The units of the video control interface `interfaceNumber`: its class-specific descriptors,
// from its interface descriptor up to the next interface of another number. A walk stops at a
// descriptor that is shorter than 2 bytes or runs past the end.
UVCUnits readUVCUnits(std::span<const std::uint8_t> descriptors, std::uint8_t interfaceNumber);

// The unit that serves `control` on a device with these units, or none.
const std::optional<UVCUnit>& unitFor(const UVCUnits& units, const UVCControl& control);

// True when the control's unit is present, its bit below 32 and set in the unit's bitmap.
bool offersControl(const UVCUnits& units, const UVCControl& control);

// The table entries the units offer, in table order.
std::vector<UVCControl> supportedUVCControls(const UVCUnits& units);

}  // namespace tessora
