/*
 * Keeps one open device per camera id and writes stored values to it in the background. apply puts
 * a job on the serial queue, where applyNow fetches the device through the same cache that other
 * threads reach through device. The mutex sperre guards that cache on every path. Dropping an
 * entry only releases the cache's share, so a caller who still holds the device can go on using
 * it.
 */
#include "NorvKamera/camera/UVCController.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/Log.h"

namespace tessora {

namespace {

constexpr base::Log uvcLog{"software.ombrelon.tessora", "uvc"};

// Every automatic mode goes out before a manual value it would otherwise override.
std::vector<UVCControl> applyOrder() {
    std::vector<UVCControl> order = UVCControl::all();
    // The partition is stable, so table order holds within both groups: autoExposure,
    // autoWhiteBalance, autoFocus, then exposureTime, whiteBalance and the rest.
    std::stable_partition(order.begin(), order.end(),
                          [](const UVCControl& control) { return control.isToggle; });
    return order;
}

}  // namespace

UVCController::UVCController(UVCSystem system) : m_system(std::move(system)) {}

UVCController& UVCController::shared() {
    static UVCController controller;
    return controller;
}

std::shared_ptr<UVCDevice> UVCController::device(std::string_view uniqueID) {
    // Held across the open as well, so a second caller for the same camera waits and then finds
    // the cached device instead of opening another.
    const std::lock_guard<std::mutex> guard(sperre);
    if (const auto cached = m_devices.find(uniqueID); cached != m_devices.end()) {
        if (!cached->second->isGone()) return cached->second;
        m_devices.erase(cached);
    }
    base::Expected<std::shared_ptr<UVCDevice>, std::error_code> opened =
        UVCDevice::open(uniqueID, m_system);
    if (!opened) return nullptr;
    std::shared_ptr<UVCDevice> found = std::move(*opened);
    m_devices.emplace(std::string(uniqueID), found);
    uvcLog.notice("UVC: %{public}s, %ld Regler", found->name(),
                  static_cast<long>(found->supportedControls().size()));
    return found;
}

void UVCController::apply(std::string uniqueID, std::map<std::string, std::int64_t> values) {
    if (values.empty()) return;
    // The job runs after the caller has returned, so it owns its id and values.
    m_queue.async([this, uniqueID = std::move(uniqueID), values = std::move(values)] {
        applyNow(uniqueID, values);
    });
}

void UVCController::forget(std::string_view uniqueID) {
    const std::lock_guard<std::mutex> guard(sperre);
    if (const auto cached = m_devices.find(uniqueID); cached != m_devices.end()) {
        m_devices.erase(cached);
    }
}

void UVCController::applyNow(const std::string& uniqueID,
                             const std::map<std::string, std::int64_t>& values) {
    const std::shared_ptr<UVCDevice> found = device(uniqueID);
    if (!found) return;
    static const std::vector<UVCControl> order = applyOrder();
    for (const UVCControl& control : order) {
        const auto value = values.find(std::string(control.id));
        // A control without a stored value is skipped and keeps whatever the camera has.
        if (value == values.end() || !found->supports(control)) continue;
        if (!found->write(control, value->second)) {
            uvcLog.error("UVC: %{public}s = %ld abgelehnt", control.id,
                         static_cast<long>(value->second));
        }
    }
    // Let go of the dead handle now rather than at the next lookup.
    if (found->isGone()) {
        const std::lock_guard<std::mutex> guard(sperre);
        // The lock was free during the writes, so another thread may have replaced the entry by
        // now; comparing with found keeps a fresh device from being dropped.
        if (const auto cached = m_devices.find(uniqueID);
            cached != m_devices.end() && cached->second == found) {
            m_devices.erase(cached);
        }
    }
}

}  // namespace tessora
