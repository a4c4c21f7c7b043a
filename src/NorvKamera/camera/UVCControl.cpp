/*
 * Holds the fixed table of camera controls and the rules for turning their values into bytes and
 * back. The table is built once and handed out by reference, so a pointer from find stays valid
 * while the program runs. The codec takes width and sign from the control it is given, so the same
 * two functions serve every row. Choosing an exposure mode and hashing an entry need no state
 * beyond their arguments.
 */
#include "NorvKamera/camera/UVCControl.h"

#include <QCoreApplication>

namespace tessora {

namespace {

using Unit = UVCControl::Unit;

// Selectors and bitmap bits as the USB video class gives them for these controls.
std::vector<UVCControl> makeTable() {
    // The values follow the member order of UVCControl, so a new member in the middle shifts every
    // row. Selectors and bits count per unit: zoom and autoWhiteBalance share selector 0x0b, zoom
    // and gain share bit 9. A name in the last place must be the id of another row.
    return {
        {"autoExposure", QT_TRANSLATE_NOOP("UVCControl", "Belichtung automatisch"), Unit::camera,
         0x02, 1, false, 1, true, "exposureTime"},
        {"exposureTime", QT_TRANSLATE_NOOP("UVCControl", "Belichtungszeit"), Unit::camera, 0x04,
         4, false, 3, false, std::nullopt},
        {"autoWhiteBalance", QT_TRANSLATE_NOOP("UVCControl", "Weißabgleich automatisch"),
         Unit::processing, 0x0b, 1, false, 12, true, "whiteBalance"},
        {"whiteBalance", QT_TRANSLATE_NOOP("UVCControl", "Weißabgleich (Kelvin)"),
         Unit::processing, 0x0a, 2, false, 6, false, std::nullopt},
        {"autoFocus", QT_TRANSLATE_NOOP("UVCControl", "Fokus automatisch"), Unit::camera, 0x08, 1,
         false, 17, true, "focus"},
        {"focus", QT_TRANSLATE_NOOP("UVCControl", "Fokus"), Unit::camera, 0x06, 2, false, 5,
         false, std::nullopt},
        {"brightness", QT_TRANSLATE_NOOP("UVCControl", "Helligkeit"), Unit::processing, 0x02, 2,
         true, 0, false, std::nullopt},
        {"contrast", QT_TRANSLATE_NOOP("UVCControl", "Kontrast"), Unit::processing, 0x03, 2,
         false, 1, false, std::nullopt},
        {"saturation", QT_TRANSLATE_NOOP("UVCControl", "Sättigung"), Unit::processing, 0x07, 2,
         false, 3, false, std::nullopt},
        {"sharpness", QT_TRANSLATE_NOOP("UVCControl", "Schärfe"), Unit::processing, 0x08, 2,
         false, 4, false, std::nullopt},
        {"gain", QT_TRANSLATE_NOOP("UVCControl", "Verstärkung"), Unit::processing, 0x04, 2, false,
         9, false, std::nullopt},
        {"backlight", QT_TRANSLATE_NOOP("UVCControl", "Gegenlicht-Ausgleich"), Unit::processing,
         0x01, 2, false, 8, false, std::nullopt},
        {"powerLine", QT_TRANSLATE_NOOP("UVCControl", "Netzfrequenz (Flimmern)"),
         Unit::processing, 0x05, 1, false, 10, false, std::nullopt},
        {"zoom", QT_TRANSLATE_NOOP("UVCControl", "Zoom der Kamera"), Unit::camera, 0x0b, 2, false,
         9, false, std::nullopt},
    };
}

}  // namespace

std::string UVCControl::localizedTitle() const {
    // The titles are string literals, so the view ends at their terminating NUL.
    return QCoreApplication::translate("UVCControl", title.data()).toStdString();
}

const std::vector<UVCControl>& UVCControl::all() {
    static const std::vector<UVCControl> table = makeTable();
    return table;
}

// Compares ids exactly, including case, and returns null for an unknown one.
const UVCControl* UVCControl::find(std::string_view id) {
    for (const UVCControl& control : all()) {
        if (control.id == id) return &control;
    }
    return nullptr;
}

std::vector<std::uint8_t> encodeUVCValue(const UVCControl& control, std::int64_t value) {
    std::vector<std::uint8_t> bytes(control.size);
    auto bits = static_cast<std::uint64_t>(value);
    // With size 2, -2 becomes fe ff, and 70000 (0x11170) becomes 70 11, which reads back as 4464.
    // Bytes past the eighth stay zero.
    for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(bits & 0xff);
        bits >>= 8;
    }
    return bytes;
}

std::int64_t decodeUVCValue(const UVCControl& control, std::span<const std::uint8_t> bytes) {
    std::uint64_t bits = 0;
    // A ninth byte would need a shift by 64, which is undefined, so it is ignored. Missing bytes
    // count as zero.
    for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) {
        bits |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    }
    // For fe ff with size 2, top is 0x8000 and is set, so all bits above 0xffff are filled and the
    // result is -2. Size 8 needs no extension, and size 0 would shift by a negative count.
    if (control.isSigned && control.size < 8 && control.size > 0) {
        const std::uint64_t top = std::uint64_t{1} << (8 * control.size - 1);
        if ((bits & top) != 0) bits |= ~((top << 1) - 1);
    }
    return static_cast<std::int64_t>(bits);
}

std::int64_t uvcWireValue(const UVCControl& control, std::int64_t value) {
    // For an unsigned two-byte control, -1 comes back as 65535; for a signed one, 40000 comes back
    // as -25536.
    return decodeUVCValue(control, encodeUVCValue(control, value));
}

std::int64_t autoExposureMode(bool on, std::optional<std::int64_t> supportedModes) {
    if (!on) return uvcExposureMode::manual;
    // The modes are a bit set: 9 (manual and aperture priority) gives 8, 3 (manual and automatic)
    // gives 2. A set with neither automatic bit ends at the last return and gives 8.
    if (!supportedModes || (*supportedModes & uvcExposureMode::aperturePriority) != 0) {
        return uvcExposureMode::aperturePriority;
    }
    if ((*supportedModes & uvcExposureMode::automatic) != 0) return uvcExposureMode::automatic;
    return uvcExposureMode::aperturePriority;
}

}  // namespace tessora

std::size_t std::hash<tessora::UVCControl>::operator()(
    const tessora::UVCControl& control) const noexcept {
    // Mixes in the same members that the defaulted operator== compares, so equal entries hash
    // alike; a new member belongs here too if its value should tell entries apart.
    std::size_t seed = 0;
    const auto mix = [&seed](std::size_t value) {
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    mix(std::hash<std::string_view>{}(control.id));
    mix(std::hash<std::string_view>{}(control.title));
    mix(static_cast<std::size_t>(control.unit));
    mix(control.selector);
    mix(control.size);
    mix(control.isSigned);
    mix(static_cast<std::size_t>(control.bit));
    mix(control.isToggle);
    mix(control.locks ? std::hash<std::string_view>{}(*control.locks) : 0);
    return seed;
}
