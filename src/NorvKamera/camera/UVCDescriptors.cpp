/*
 * Finds the camera terminal and the processing unit of one video control interface in raw USB
 * descriptors and matches their bitmaps with the control table. readUVCUnits steps along by each
 * descriptor's length byte and passes class-specific ones to noteUnitDescriptor, which fills the
 * UVCUnits. The later questions about controls are answered from that result alone, without the
 * raw bytes.
 */
#include "NorvKamera/camera/UVCDescriptors.h"

#include <algorithm>
#include <cstddef>

namespace tessora {

namespace {

constexpr std::uint8_t interfaceDescriptor = 0x04;
constexpr std::uint8_t classSpecificInterface = 0x24;
constexpr std::uint8_t videoClass = 0x0e;
constexpr std::uint8_t videoControlSubclass = 0x01;
constexpr std::uint8_t inputTerminal = 0x02;
constexpr std::uint8_t processingUnit = 0x05;
constexpr unsigned cameraTerminalType = 0x0201;

// Up to four bitmap bytes from `offset`, as many as bControlSize announces and bLength holds.
std::uint32_t controlBitmap(std::span<const std::uint8_t> bytes, std::size_t offset,
                            std::size_t controlSize) {
    std::uint32_t bitmap = 0;
    const std::size_t count = std::min<std::size_t>(controlSize, 4);
    // The lowest byte comes first: 0e 02 gives 0x020e. Bytes cut off by the end count as zero, so
    // their controls appear as not offered.
    for (std::size_t i = 0; i < count && offset + i < bytes.size(); ++i) {
        bitmap |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
    }
    return bitmap;
}

}  // namespace

void noteUnitDescriptor(UVCUnits& units, std::span<const std::uint8_t> bytes) {
    const std::size_t length = bytes.size();
    if (length < 4) return;
    // A processing unit has its bitmap size in byte 7 and the bitmap from byte 8; a camera
    // terminal has them at 14 and 15. The length checks cover the fixed bytes, and controlBitmap
    // guards the rest.
    if (bytes[2] == processingUnit && length >= 8) {
        units.processingUnit = UVCUnit{bytes[3], controlBitmap(bytes, 8, bytes[7])};
    } else if (bytes[2] == inputTerminal && length > 14 &&
               (bytes[4] | (bytes[5] << 8)) == cameraTerminalType) {
        units.cameraTerminal = UVCUnit{bytes[3], controlBitmap(bytes, 15, bytes[14])};
    }
}

UVCUnits readUVCUnits(std::span<const std::uint8_t> descriptors, std::uint8_t interfaceNumber) {
    UVCUnits units;
    bool inVideoControl = false;
    std::size_t position = 0;
    while (position + 2 <= descriptors.size()) {
        const std::size_t length = descriptors[position];
        // A length of zero would never move the position on, so the walk has to end here.
        if (length < 2 || position + length > descriptors.size()) break;
        const std::span<const std::uint8_t> descriptor = descriptors.subspan(position, length);
        const std::uint8_t type = descriptor[1];
        if (type == interfaceDescriptor && length >= 9) {
            // Decided anew at every full interface descriptor, because video streaming interfaces
            // use the same class-specific type 0x24 for other content.
            inVideoControl = descriptor[2] == interfaceNumber && descriptor[5] == videoClass &&
                             descriptor[6] == videoControlSubclass;
        } else if (type == classSpecificInterface && inVideoControl) {
            // bLength of the descriptor, not the buffer, bounds what a unit may read.
            noteUnitDescriptor(units, descriptor);
        }
        position += length;
    }
    return units;
}

// The result refers into units, so units must outlive it; a temporary would leave it dangling.
const std::optional<UVCUnit>& unitFor(const UVCUnits& units, const UVCControl& control) {
    return control.unit == UVCControl::Unit::camera ? units.cameraTerminal : units.processingUnit;
}

bool offersControl(const UVCUnits& units, const UVCControl& control) {
    const std::optional<UVCUnit>& unit = unitFor(units, control);
    // The range is tested before the shift, since shifting a 32-bit value by 32 or more is
    // undefined. Bit 9, for example, needs 0x200 in the bitmap.
    return unit && control.bit >= 0 && control.bit < 32 &&
           (unit->controls & (std::uint32_t{1} << control.bit)) != 0;
}

std::vector<UVCControl> supportedUVCControls(const UVCUnits& units) {
    std::vector<UVCControl> supported;
    for (const UVCControl& control : UVCControl::all()) {
        if (offersControl(units, control)) supported.push_back(control);
    }
    return supported;
}

}  // namespace tessora
