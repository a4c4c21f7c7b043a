/*
 * Gives each settings tab a fixed identifier and a translated title. Neither switch has a default,
 * so compilers that check enum switches can point out a forgotten case. A value outside the enum
 * is treated as the general tab, so both functions still return text. A new tab needs a case in
 * each, besides its place in the enum and in allSettingsTabs.
 */
#include "NorvKamera/settings-ui/SettingsTab.h"

#include <QCoreApplication>

namespace tessora {

// The views point at string literals and so stay valid for the whole run.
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

QString title(SettingsTab tab) {
    switch (tab) {
        case SettingsTab::general: return QCoreApplication::translate("SettingsTab", "Allgemein");
        case SettingsTab::image: return QCoreApplication::translate("SettingsTab", "Bild");
        case SettingsTab::background:
            return QCoreApplication::translate("SettingsTab", "Hintergrund");
        case SettingsTab::sound: return QCoreApplication::translate("SettingsTab", "Ton");
        case SettingsTab::zudadavizer:
            return QCoreApplication::translate("SettingsTab", "Zudadavizer");
        case SettingsTab::transkript:
            return QCoreApplication::translate("SettingsTab", "Transkript");
        case SettingsTab::privacy: return QCoreApplication::translate("SettingsTab", "Privat");
        case SettingsTab::profiles: return QCoreApplication::translate("SettingsTab", "Profile");
    }
    // Same context and source text as the general case, so one translation serves both.
    return QCoreApplication::translate("SettingsTab", "Allgemein");
}

}  // namespace tessora
