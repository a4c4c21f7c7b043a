#include "NorvKamera/camera/SystemEffectsWatch.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/Log.h"

namespace tessora {

namespace {

constexpr base::Log effectsLog{"software.ombrelon.tessora", "effects"};

}  // namespace

bool SystemEffectsWatch::supported() const {
    std::lock_guard lock(sperre);
    return m_supported;
}

void SystemEffectsWatch::watch(const std::optional<std::string>& /*cameraID*/) {
    bool wasRunning = false;
    {
        std::lock_guard lock(sperre);
        // No camera format on Linux carries effects of the system, with or without a camera.
        m_supported = false;
        wasRunning = !m_running.empty();
        m_running.clear();
    }
    // The old camera's effects are gone with it, whatever the new one shows.
    if (wasRunning && onRunningChange)
        onRunningChange(false);
    // The system offers no list of effects in progress to observe, so nothing follows.
}

void SystemEffectsWatch::update(std::vector<std::string> entries) {
    std::vector<std::string> old;
    {
        std::lock_guard lock(sperre);
        old = std::exchange(m_running, entries);
    }
    if (entries.empty()) {
        if (old.empty())
            return;
        effectsLog.notice("System-Effekt vorbei");
        if (onRunningChange)
            onRunningChange(false);
        return;
    }
    // Each entry carries its start, so an effect that starts again counts as new.
    const std::set<std::string> before(old.begin(), old.end());
    if (std::all_of(entries.begin(), entries.end(),
                    [&](const std::string& entry) { return before.contains(entry); }))
        return;
    std::string names;
    for (const std::string& entry : entries) {
        if (!names.empty())
            names += ',';
        names += entry.substr(0, entry.find('@'));
    }
    effectsLog.notice("System-Effekt läuft: %{public}s", names);
    if (onRunningChange)
        onRunningChange(true);
}

}  // namespace tessora
