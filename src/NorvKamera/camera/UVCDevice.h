#pragma once
// One opened USB video camera for its hardware controls: found from the unique ID through sysfs,
// its units read from the descriptors there, its requests sent as V4L2 controls on its capture
// node (the camera driver owns the USB units, so class requests cannot go to it directly).
// Thread: any; one request at a time under the device's lock. UVCController caches devices;
// open fails with a UVCError or POSIX code, a refused request gives none or false.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/Expected.h"
#include "NorvKamera/camera/UVCControl.h"
#include "NorvKamera/camera/UVCDescriptors.h"
#include "NorvKamera/camera/V4l2ControlNode.h"

namespace tessora {

// Domain "UVC": why a camera has no controls for us.
enum class UVCError {
    notUsbCamera = 1,
    notFound = 2,
    noVideoControl = 3,
    noCaptureNode = 4,
};

std::string describe(UVCError error);
std::string_view errorDomain(UVCError error);

// Where open looks: the sysfs root and how a capture node ("video0") is opened.
struct UVCSystem {
    using NodeOpener =
        std::function<base::Expected<std::unique_ptr<V4l2ControlNode>, int>(std::string_view)>;

    std::filesystem::path sysfs = "/sys";
    NodeOpener openNode = openDevNode;

    // /dev/<name>.
    static base::Expected<std::unique_ptr<V4l2ControlNode>, int> openDevNode(
        std::string_view name);
};

class UVCDevice final {
public:
    // The USB device whose location, vendor and product match the ID, its first video control
    // interface, the units that interface describes and the lowest-numbered capture node below
    // it. Errors: notUsbCamera, notFound, noVideoControl, noCaptureNode, or the errno that kept
    // every capture node from opening.
    static base::Expected<std::shared_ptr<UVCDevice>, std::error_code> open(
        std::string_view uniqueID, const UVCSystem& system = {});

    UVCDevice(std::string name, std::uint8_t interfaceNumber, UVCUnits units,
              std::unique_ptr<V4l2ControlNode> node);
    UVCDevice(const UVCDevice&) = delete;
    UVCDevice& operator=(const UVCDevice&) = delete;

    // The USB product name, or "USB-Kamera".
    const std::string& name() const { return m_name; }
    std::uint8_t interfaceNumber() const { return m_interfaceNumber; }
    const std::optional<UVCUnit>& cameraTerminal() const { return m_units.cameraTerminal; }
    const std::optional<UVCUnit>& processingUnit() const { return m_units.processingUnit; }

    std::vector<UVCControl> supportedControls() const;
    bool supports(const UVCControl& control) const;

    // GET_MIN/MAX/RES/DEF from the control's V4L2 description, GET_CUR its current value, each
    // as the wire would carry it (cut to `size`, sign-extended when signed). Auto exposure reads
    // as mode bitmap values; its GET_RES is the bitmap of the modes the driver lists. None when
    // the unit is absent, for other request codes and when the driver refuses.
    std::optional<std::int64_t> get(const UVCControl& control, UVCRequest request);
    // SET_CUR only; the value is cut to `size` first. False when the unit is absent, for another
    // request, for an auto-exposure value that is no single mode, and when the driver refuses.
    bool set(const UVCControl& control, UVCRequest request, std::int64_t value);
    // A stored value with SET_CUR; the auto-exposure toggle becomes a mode first.
    bool write(const UVCControl& control, std::int64_t storedValue);

    // True once a request failed because the camera went away (ENODEV, ENOENT): the controller
    // then opens the camera afresh.
    bool isGone() const { return m_gone.load(); }

private:
    std::optional<std::int64_t> readLocked(const UVCControl& control, UVCRequest request);
    int failed(int error);

    const std::string m_name;
    const std::uint8_t m_interfaceNumber;
    const UVCUnits m_units;

    std::mutex sperre;  // held for every request; guards m_node
    std::unique_ptr<V4l2ControlNode> m_node;
    std::atomic<bool> m_gone{false};
};

}  // namespace tessora
