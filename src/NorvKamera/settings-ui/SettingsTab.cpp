#include "NorvKamera/settings-ui/SettingsTab.h"

namespace tessora {

std::string_view name(SettingsTab tab) {
    switch (tab) {
        case SettingsTab::general: return "general";
        case SettingsTab::image: return "image";
        case SettingsTab::background: return "background";
        case SettingsTab::sound: return "sound";
        case SettingsTab::zudadavizer: return "zudadavizer";
        case SettingsTab::transkript: return "transkript";
        case SettingsTab::privacy: return "privacy";
        case SettingsTab::profiles: return "profiles";
    }
    return "general";
}

}  // namespace tessora
