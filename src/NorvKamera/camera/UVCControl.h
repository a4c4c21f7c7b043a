#pragma once
// The hardware controls of a USB video camera that the app sets: the constant table, the request
// codes, the value codec of the wire and the auto-exposure mode rule. UVCDevice and UVCController
// use them; the image settings pane lists them. Thread: any; constants and pure functions.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessora {

struct UVCControl {
    enum class Unit { camera, processing };

    std::string_view id;     // also the key in CameraSettings.hardware
    std::string_view title;  // German translation source; localizedTitle() translates it
    Unit unit = Unit::camera;
    std::uint8_t selector = 0;
    std::size_t size = 0;  // bytes of the value on the wire
    bool isSigned = false;
    int bit = 0;  // in the unit's control bitmap
    bool isToggle = false;
    // For a toggle: the manual control that has no effect while the toggle is on.
    std::optional<std::string_view> locks;

    std::string localizedTitle() const;

    // The fourteen controls in their fixed order, made once.
    static const std::vector<UVCControl>& all();
    static const UVCControl* find(std::string_view id);

    friend bool operator==(const UVCControl&, const UVCControl&) = default;
};

enum class UVCRequest : std::uint8_t {
    setCur = 0x01,
    getCur = 0x81,
    getMin = 0x82,
    getMax = 0x83,
    getRes = 0x84,
    getDef = 0x87,
};

// One control's range as the settings pane reads it.
struct UVCRange {
    std::int64_t min = 0;
    std::int64_t max = 0;
    std::int64_t step = 0;
    std::int64_t defaultValue = 0;

    friend bool operator==(const UVCRange&, const UVCRange&) = default;
};

// The value as `size` bytes, lowest first, in two's complement and cut to `size`.
std::vector<std::uint8_t> encodeUVCValue(const UVCControl& control, std::int64_t value);
// Little-endian bytes back to a value, sign-extended when the control is signed.
std::int64_t decodeUVCValue(const UVCControl& control, std::span<const std::uint8_t> bytes);
// What survives the wire: the value encoded and decoded again.
std::int64_t uvcWireValue(const UVCControl& control, std::int64_t value);

// The auto-exposure mode bitmap values on the wire.
namespace uvcExposureMode {
inline constexpr std::int64_t manual = 1;
inline constexpr std::int64_t automatic = 2;
inline constexpr std::int64_t shutterPriority = 4;
inline constexpr std::int64_t aperturePriority = 8;
}  // namespace uvcExposureMode

// The mode to send for the stored toggle: on prefers aperture priority (automatic exposure time
// only), then fully automatic; when the supported modes are unknown it is aperture priority.
// Off is manual.
std::int64_t autoExposureMode(bool on, std::optional<std::int64_t> supportedModes);

}  // namespace tessora

template <>
struct std::hash<tessora::UVCControl> {
    std::size_t operator()(const tessora::UVCControl& control) const noexcept;
};
