#include "NorvKamera/panel/MirrorPanel.h"

#include "base/Log.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "panel"};

}  // namespace

void MirrorPanel::show(AppModel& /*model*/) {
    if (m_shows++ == 0) log.info("Das Spiegelfenster ist noch nicht verfügbar");
}

}  // namespace tessora
