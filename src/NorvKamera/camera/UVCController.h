#pragma once
// Writes the stored hardware values to USB cameras and hands the settings pane the device of a
// camera. The app core calls apply after every capture (re)start and after wake; the camera
// watch calls forget when a camera is removed. Thread: apply works on the queue
// "software.ombrelon.tessora.uvc"; device and forget from any thread. A camera without USB
// controls gives no device; a refused write is logged and the next control follows.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/SerialQueue.h"
#include "NorvKamera/camera/UVCDevice.h"

namespace tessora {

class UVCController final {
public:
    explicit UVCController(UVCSystem system = {});
    UVCController(const UVCController&) = delete;
    UVCController& operator=(const UVCController&) = delete;

    // The application's controller, made on first use.
    static UVCController& shared();

    // The cached device, else a fresh lookup, one lookup at a time. A failed lookup is not kept,
    // so a camera that was busy or not yet enumerated is searched again next time; a device
    // whose camera went away is dropped and looked up again.
    std::shared_ptr<UVCDevice> device(std::string_view uniqueID);

    // Returns at once; on the queue writes every supported control that has a value, the
    // automatic modes before any manual value. An empty map does nothing.
    void apply(std::string uniqueID, std::map<std::string, std::int64_t> values);

    // Drops the cached device of a removed camera.
    void forget(std::string_view uniqueID);

    base::SerialQueue& queue() { return m_queue; }

private:
    void applyNow(const std::string& uniqueID, const std::map<std::string, std::int64_t>& values);

    const UVCSystem m_system;
    std::mutex sperre;  // guards m_devices, held for a whole lookup; never around a device's lock
    std::map<std::string, std::shared_ptr<UVCDevice>, std::less<>> m_devices;
    // Last, so that it stops before the cache it works on goes.
    base::SerialQueue m_queue{"software.ombrelon.tessora.uvc"};
};

}  // namespace tessora
