/*
 * Maps the state to an icon name by testing in order of precedence.
 */
#include "NorvKamera/panel/MenuBarSymbol.h"

namespace tessora {

std::string_view menuBarSymbol(const MenuBarState& state) {
    if (state.microphoneBypassed) return "mic.badge.xmark";
    if (!state.cameraSetUp) return "video.badge.ellipsis";
    switch (state.privacy) {
    case PrivacyMode::frozen:
    case PrivacyMode::away: return "pause.rectangle";
    case PrivacyMode::black: return "video.slash";
    // Live alone goes on to demand: 0 gives video, 1 or more video.fill.
    case PrivacyMode::live: break;
    }
    return state.demand >= 1 ? "video.fill" : "video";
}

}  // namespace tessora
