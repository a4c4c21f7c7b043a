/*
 * Stateless helpers for the panel's cards: the shortcut text of a hot key, the plug-in test, the
 * backdrop titles and the jump to a settings tab.
 */
#include "NorvKamera/panel/PanelShared.h"

#include <QCoreApplication>

#include "NorvKamera/core/AppModel.h"

namespace tessora {

// The returned function captures the model by reference, so the model must outlive every copy of
// it.
ShortcutHeld heldShortcuts(const AppModel& model) {
    return [&model](HotKeyCenter::Action action) {
        const HotKeyCenter* keys = model.hotKeys();
        return keys && keys->isRegistered(action);
    };
}

QString shortcutText(HotKeyCenter::Action action, const ShortcutHeld& held) {
    // An empty function counts as "not held"; calling it would throw std::bad_function_call.
    if (!held || !held(action)) return {};
    return shortcutLabel(action);
}

bool pluginMissing(const MicrophoneDriverInstaller::State& state) {
    using Kind = MicrophoneDriverInstaller::State::Kind;
    return state.kind == Kind::missingInApp || state.kind == Kind::notInstalled;
}

QString kindTitle(Backdrop::Kind kind) {
    switch (kind) {
    case Backdrop::Kind::gradient: return QCoreApplication::translate("Panel", "Verlauf");
    case Backdrop::Kind::color: return QCoreApplication::translate("Panel", "Farbe");
    case Backdrop::Kind::image: return QCoreApplication::translate("Panel", "Eigenes Bild");
    case Backdrop::Kind::video:
        //: Hintergrund aus eigenen Videos
        return QCoreApplication::translate("Panel", "Video");
    }
    // Reached only for a value outside the four enumerators.
    return {};
}

void openSettingsTab(AppModel& model, SettingsTab tab) {
    model.setSettingsTab(tab);
    model.openSettings();
}

}  // namespace tessora
