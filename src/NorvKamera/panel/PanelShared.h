#pragma once
// What several panel views share: the shortcut text of a hot key, shown only while the hot-key
// centre holds that shortcut; whether the microphone plug-in is missing; the titles of the
// background kinds; opening a settings tab. Thread: main (the texts are Qt translations).

#include <functional>

#include <QString>

#include "NorvKamera/backgrounds/Backdrop.h"
#include "NorvKamera/core/HotKeyCenter.h"
#include "NorvKamera/microphone/MicrophoneDriverInstaller.h"
#include "NorvKamera/settings-ui/SettingsTab.h"

namespace tessora {

class AppModel;

// The product's name, inserted into the texts that mention it.
inline constexpr const char* productName = "Tessora";

// Whether a hot key's shortcut is held now.
using ShortcutHeld = std::function<bool(HotKeyCenter::Action)>;
// Asks the model's hot-key centre at each call (it is made by the start sequence); none is held
// while there is no centre.
ShortcutHeld heldShortcuts(const AppModel& model);
// "Strg+Alt+Super+F", or empty when the shortcut is not held (taken by another program, or no
// global shortcuts in this session).
QString shortcutText(HotKeyCenter::Action action, const ShortcutHeld& held);

// The microphone plug-in is not there to use: missing in the application or not installed.
bool pluginMissing(const MicrophoneDriverInstaller::State& state);

// "Verlauf", "Farbe", "Eigenes Bild", "Video".
QString kindTitle(Backdrop::Kind kind);

// Shows the tab in the settings window: selects it, then brings the window up.
void openSettingsTab(AppModel& model, SettingsTab tab);

}  // namespace tessora
