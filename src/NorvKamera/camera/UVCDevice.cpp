/*
 * Finds the USB camera behind a camera id in sysfs, opens its capture node and reads and writes
 * controls through V4L2, while callers use UVC values and requests. open goes from the identity to
 * the device folder, the control interface, the units and at last the node. After that get, set
 * and write share the node and lock sperre around its calls. The exposure mode is translated
 * between UVC bits and V4L2 menu entries on the way. An error that means the camera is gone sets a
 * lasting flag through failed.
 */
#include "NorvKamera/camera/UVCDevice.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <utility>

#include <QCoreApplication>

#include "base/Files.h"
#include "base/LogDescribable.h"
#include "NorvKamera/camera/UsbIdentity.h"

namespace tessora {

namespace fs = std::filesystem;

namespace {

constexpr unsigned videoClass = 0x0e;
constexpr unsigned videoControlSubclass = 0x01;

// A sysfs attribute without its line end.
std::optional<std::string> readAttribute(const fs::path& path) {
    // No value means the attribute could not be read; an attribute that is present but blank gives
    // an empty string.
    base::Expected<base::Bytes, base::FileError> bytes = base::readFile(path);
    if (!bytes) return std::nullopt;
    std::string text = base::toString(*bytes);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::optional<unsigned> readNumber(const fs::path& path, int base) {
    const std::optional<std::string> text = readAttribute(path);
    if (!text || text->empty()) return std::nullopt;
    unsigned value = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value, base);
    // The whole text must be a number: "0e" in base 16 gives 14, while "0x0e" stops at the x and
    // gives nothing.
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// Sorted, so that the first match is the same on every run.
std::vector<std::string> entryNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code failure;
    // The error_code overloads do not throw on a failed read: a missing folder gives an empty
    // list, and a failure midway keeps the names read so far.
    for (fs::directory_iterator it(folder, failure), end; !failure && it != end;
         it.increment(failure)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool matches(const fs::path& device, const UsbIdentity& identity) {
    const std::optional<unsigned> bus = readNumber(device / "busnum", 10);
    const std::optional<std::string> devpath = readAttribute(device / "devpath");
    const std::optional<unsigned> vendor = readNumber(device / "idVendor", 16);
    const std::optional<unsigned> product = readNumber(device / "idProduct", 16);
    // An entry that lacks one of these attributes cannot be identified and counts as no match.
    if (!bus || !devpath || !vendor || !product) return false;
    // The location tells two cameras of the same model apart; vendor and product make sure that
    // the port still holds the same model.
    return usbLocationID(*bus, *devpath) == identity.location && *vendor == identity.vendor &&
           *product == identity.product;
}

std::optional<fs::path> findUsbDevice(const fs::path& sysfs, const UsbIdentity& identity) {
    const fs::path devices = sysfs / "bus/usb/devices";
    for (const std::string& name : entryNames(devices)) {
        // "1-1.4:1.0" is an interface of "1-1.4"
        if (name.find(':') != std::string::npos) continue;
        if (matches(devices / name, identity)) return devices / name;
    }
    return std::nullopt;
}

// The folder leads to the video nodes, and the number picks the matching interface in the raw
// descriptors.
struct ControlInterface {
    fs::path folder;
    std::uint8_t number = 0;
};

std::optional<ControlInterface> findVideoControl(const fs::path& device) {
    // For the device folder "1-1.4" only names that start with "1-1.4:" are interfaces; this
    // passes over its other entries.
    const std::string prefix = device.filename().string() + ":";
    for (const std::string& name : entryNames(device)) {
        if (!name.starts_with(prefix)) continue;
        const fs::path folder = device / name;
        const std::optional<unsigned> number = readNumber(folder / "bInterfaceNumber", 16);
        // An empty optional never equals a number, so an interface with an unreadable class or
        // subclass is simply passed over.
        if (readNumber(folder / "bInterfaceClass", 16) == videoClass &&
            readNumber(folder / "bInterfaceSubClass", 16) == videoControlSubclass && number &&
            *number <= 0xff) {
            return ControlInterface{folder, static_cast<std::uint8_t>(*number)};
        }
    }
    return std::nullopt;
}

// "video<N>" names in the order of N; nothing else becomes a /dev path.
std::vector<std::string> videoNodes(const fs::path& interface) {
    std::vector<std::pair<unsigned, std::string>> nodes;
    for (const std::string& name : entryNames(interface / "video4linux")) {
        // Size 5 is the bare word "video", and at most 12 characters leave room for seven digits.
        if (!name.starts_with("video") || name.size() == 5 || name.size() > 12) continue;
        unsigned number = 0;
        const char* end = name.data() + name.size();
        const auto [stop, error] = std::from_chars(name.data() + 5, end, number);
        if (error != std::errc() || stop != end) continue;
        nodes.emplace_back(number, name);
    }
    // Sorting by the number puts video2 before video10, which sorting by name would not.
    std::sort(nodes.begin(), nodes.end());
    std::vector<std::string> names;
    for (auto& node : nodes) names.push_back(std::move(node.second));
    return names;
}

// These two codes mark the device as gone for good; after any other error, such as EINVAL for a
// refused value, it stays in use.
bool isCameraGone(int error) { return error == ENODEV || error == ENOENT; }

// This control needs a translation: UVC gives each exposure mode its own bit (1, 2, 4, 8), while
// V4L2 numbers them as menu entries 0 to 3.
bool isExposureMode(const UVCControl& control) {
    return v4l2ControlID(control) == V4L2_CID_EXPOSURE_AUTO;
}

}  // namespace

std::string describe(UVCError error) {
    switch (error) {
    case UVCError::notUsbCamera:
        return QCoreApplication::translate("UVCError", "Die Kamera ist keine USB-Kamera.")
            .toStdString();
    case UVCError::notFound:
        return QCoreApplication::translate("UVCError", "Die USB-Kamera wurde nicht gefunden.")
            .toStdString();
    case UVCError::noVideoControl:
        return QCoreApplication::translate("UVCError",
                                           "Die USB-Kamera hat keine Videosteuerung.")
            .toStdString();
    case UVCError::noCaptureNode:
        return QCoreApplication::translate("UVCError",
                                           "Zur USB-Kamera gibt es kein Videogerät für die "
                                           "Aufnahme.")
            .toStdString();
    }
    // Reached only by a value outside the enumeration. With no default in the switch, compilers
    // can warn when a new error has no text.
    return QCoreApplication::translate("UVCError", "Unbekannter Fehler der USB-Steuerung.")
        .toStdString();
}

std::string_view errorDomain(UVCError) { return "UVC"; }

base::Expected<std::unique_ptr<V4l2ControlNode>, int> UVCSystem::openDevNode(
    std::string_view name) {
    // An absolute name would replace "/dev" in this join, so the name has to be a bare one such as
    // "video0", as videoNodes yields.
    return openV4l2ControlNode(fs::path("/dev") / name);
}

base::Expected<std::shared_ptr<UVCDevice>, std::error_code> UVCDevice::open(
    std::string_view uniqueID, const UVCSystem& system) {
    const std::optional<UsbIdentity> identity = usbIdentity(uniqueID);
    if (!identity) return base::unexpected(base::errorCode(UVCError::notUsbCamera));
    const std::optional<fs::path> device = findUsbDevice(system.sysfs, *identity);
    if (!device) return base::unexpected(base::errorCode(UVCError::notFound));

    std::string name = readAttribute(*device / "product").value_or("");
    // Covers both a missing product attribute and an empty one.
    if (name.empty()) name = QCoreApplication::translate("UVCDevice", "USB-Kamera").toStdString();

    const std::optional<ControlInterface> interface = findVideoControl(*device);
    if (!interface) return base::unexpected(base::errorCode(UVCError::noVideoControl));

    // Unreadable descriptors leave the camera without units, so it offers no controls.
    UVCUnits units;
    if (base::Expected<base::Bytes, base::FileError> descriptors =
            base::readFile(*device / "descriptors")) {
        units = readUVCUnits(*descriptors, interface->number);
    }

    // The driver puts a metadata node beside the capture node; only the latter has controls.
    int openError = 0;
    for (const std::string& node : videoNodes(interface->folder)) {
        base::Expected<std::unique_ptr<V4l2ControlNode>, int> opened = system.openNode(node);
        if (!opened) {
            // Not returned at once, because a later node may still be the right one.
            openError = opened.error();
            continue;
        }
        v4l2_capability capabilities{};
        // A node that opens but cannot be queried or does not capture is passed over without
        // touching openError.
        if ((*opened)->queryCapabilities(capabilities) != 0 ||
            (nodeCapabilities(capabilities) & V4L2_CAP_VIDEO_CAPTURE) == 0) {
            continue;
        }
        return std::make_shared<UVCDevice>(std::move(name), interface->number, units,
                                           std::move(*opened));
    }
    // If no node served, the last failure to open says more than noCaptureNode: with EACCES, for
    // instance, the caller learns that permission was missing.
    if (openError != 0) return base::unexpected(std::error_code(openError, std::generic_category()));
    return base::unexpected(base::errorCode(UVCError::noCaptureNode));
}

UVCDevice::UVCDevice(std::string name, std::uint8_t interfaceNumber, UVCUnits units,
                     std::unique_ptr<V4l2ControlNode> node)
    : m_name(std::move(name)),
      m_interfaceNumber(interfaceNumber),
      m_units(units),
      m_node(std::move(node)) {}

std::vector<UVCControl> UVCDevice::supportedControls() const {
    return supportedUVCControls(m_units);
}

bool UVCDevice::supports(const UVCControl& control) const {
    return offersControl(m_units, control);
}

std::optional<std::int64_t> UVCDevice::get(const UVCControl& control, UVCRequest request) {
    // Only the presence of the unit is checked here, not the control's bit; callers who need that
    // ask supports first.
    if (!unitFor(m_units, control)) return std::nullopt;
    std::optional<std::int64_t> value;
    {
        const std::lock_guard<std::mutex> guard(sperre);
        value = readLocked(control, request);
    }
    if (!value) return std::nullopt;
    // V4L2 reports 32-bit numbers; this brings them to the control's own width and sign, so that
    // reading and writing agree on the same value.
    return uvcWireValue(control, *value);
}

// The caller must hold sperre. It is not recursive, so calling get or set from here would
// deadlock.
std::optional<std::int64_t> UVCDevice::readLocked(const UVCControl& control, UVCRequest request) {
    const std::uint32_t id = v4l2ControlID(control);
    const bool exposureMode = isExposureMode(control);
    if (request == UVCRequest::getCur) {
        v4l2_control current{};
        current.id = id;
        if (failed(m_node->getControl(current))) return std::nullopt;
        return exposureMode ? exposureModeOfMenu(current.value) : current.value;
    }
    // Anything that is not a range request is turned away before the node is asked.
    if (request != UVCRequest::getMin && request != UVCRequest::getMax &&
        request != UVCRequest::getRes && request != UVCRequest::getDef) {
        return std::nullopt;
    }
    // One query brings minimum, maximum, step and default together; the request only picks which
    // of them to return.
    v4l2_queryctrl description{};
    description.id = id;
    if (failed(m_node->queryControl(description))) return std::nullopt;
    // For the exposure mode UVC answers this request with the set of supported modes, not a step,
    // so the set is built from the menu. Entries for manual and aperture priority give 1 | 8 = 9,
    // which autoExposureMode can use.
    if (exposureMode && request == UVCRequest::getRes) {
        // Only the four menu values name modes, whatever range a driver announces.
        std::int64_t modes = 0;
        const std::int64_t first = std::max<std::int64_t>(description.minimum, 0);
        const std::int64_t last = std::min<std::int64_t>(description.maximum, 3);
        for (std::int64_t index = first; index <= last; ++index) {
            v4l2_querymenu item{};
            item.id = id;
            item.index = static_cast<std::uint32_t>(index);
            const int error = m_node->queryMenu(item);
            // A menu may have holes, so an error for one entry only means that this mode is
            // missing, unless the camera itself is gone.
            if (error == 0) {
                modes |= exposureModeOfMenu(index).value_or(0);
            } else if (isCameraGone(error)) {
                // Called just to set the flag; its return value is already known.
                failed(error);
                return std::nullopt;
            }
        }
        return modes;
    }
    std::int64_t value = 0;
    switch (request) {
    case UVCRequest::getMin: value = description.minimum; break;
    case UVCRequest::getMax: value = description.maximum; break;
    case UVCRequest::getRes: value = description.step; break;
    // Only getDef is left here, since the check above let just four requests through.
    default: value = description.default_value; break;
    }
    // Minimum, maximum and default of the exposure mode are menu entries too and need the same
    // translation as the current value.
    return exposureMode ? exposureModeOfMenu(value) : value;
}

bool UVCDevice::set(const UVCControl& control, UVCRequest request, std::int64_t value) {
    if (!unitFor(m_units, control) || request != UVCRequest::setCur) return false;
    // Cut to the control's width first, so the checks below see the number that the control can
    // hold.
    std::int64_t wire = uvcWireValue(control, value);
    if (isExposureMode(control)) {
        const std::optional<std::int64_t> menu = menuOfExposureMode(wire);
        // A value without a menu entry is refused instead of being sent as a raw number.
        if (!menu) return false;
        wire = *menu;
    }
    // V4L2 carries 32 bits; a wider value would arrive as another number.
    if (wire < std::numeric_limits<std::int32_t>::min() ||
        wire > std::numeric_limits<std::int32_t>::max()) {
        // exposureTime has four unsigned bytes, so 3000000000 survives the wire cut but exceeds
        // 2147483647 and is refused here.
        return false;
    }
    v4l2_control current{};
    current.id = v4l2ControlID(control);
    current.value = static_cast<std::int32_t>(wire);
    // Taken only now, as the steps before touch nothing that is shared.
    const std::lock_guard<std::mutex> guard(sperre);
    return !failed(m_node->setControl(current));
}

bool UVCDevice::write(const UVCControl& control, std::int64_t storedValue) {
    if (isExposureMode(control)) {
        // If the modes cannot be read, the empty result makes autoExposureMode choose aperture
        // priority. With a stored 1 and modes 9 it returns 8, which set turns into the menu entry.
        // get and set each take the lock themselves, so it must not be held here.
        const std::optional<std::int64_t> modes = get(control, UVCRequest::getRes);
        return set(control, UVCRequest::setCur, autoExposureMode(storedValue != 0, modes));
    }
    return set(control, UVCRequest::setCur, storedValue);
}

int UVCDevice::failed(int error) {
    // Returns the error unchanged, so callers can test the result directly, zero meaning success.
    // The flag is only set here, and UVCController drops a device that reports itself gone.
    if (isCameraGone(error)) m_gone.store(true);
    return error;
}

}  // namespace tessora
