/*
 * Counts the calls that ask for the listener window and logs on the first one only, when the
 * post-increment still yields 0.
 */
#include "NorvKamera/sharing/MithoerenFenster.h"

#include "base/Log.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "teilen"};

}  // namespace

MithoerenFenster& MithoerenFenster::shared() {
    static MithoerenFenster fenster;
    return fenster;
}

void MithoerenFenster::zeigen(AppModel& /*model*/) {
    if (m_gezeigt++ == 0) log.info("Das Mithör-Fenster ist noch nicht verfügbar");
}

}  // namespace tessora
