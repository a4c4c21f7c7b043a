#include "NorvKamera/microphone/MicrophoneDefaultInput.h"

#include "base/Log.h"

namespace tessora {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "microphone"};

}  // namespace

void MicrophoneDefaultInput::restoreRealDefault(const std::vector<AudioInputDevice>& /*inputs*/) {
    if (m_gemeldet) return;
    m_gemeldet = true;
    log.info("Standard-Eingabe wechseln ist noch nicht verfügbar");
}

}  // namespace tessora
