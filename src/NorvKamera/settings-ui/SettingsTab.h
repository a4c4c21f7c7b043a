#pragma once
// The tabs of the settings window, in their order; the model keeps the one shown.
// Thread: any; plain values.

#include <array>
#include <string_view>

#include <QString>

namespace tessora {

enum class SettingsTab { general, image, background, sound, zudadavizer, transkript, privacy, profiles };

inline constexpr std::array<SettingsTab, 8> allSettingsTabs{
    SettingsTab::general, SettingsTab::image,       SettingsTab::background, SettingsTab::sound,
    SettingsTab::zudadavizer, SettingsTab::transkript, SettingsTab::privacy, SettingsTab::profiles};

// "general", "image", …: the case's own name.
std::string_view name(SettingsTab tab);

// "Allgemein", "Bild", "Hintergrund", "Ton", "Zudadavizer", "Transkript", "Privat", "Profile".
QString title(SettingsTab tab);

}  // namespace tessora
