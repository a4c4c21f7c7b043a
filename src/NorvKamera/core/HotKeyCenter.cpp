#include "NorvKamera/core/HotKeyCenter.h"

#include <mutex>

#include <QCoreApplication>

#include "base/Log.h"

namespace tessora {
namespace {

constexpr base::Log modelLog{"software.ombrelon.tessora", "model"};

char keyLetter(HotKeyCenter::Action action) {
    using Action = HotKeyCenter::Action;
    switch (action) {
    case Action::togglePrivacy: return 'P';
    case Action::toggleBlack: return 'B';
    case Action::toggleFreeze: return 'F';
    case Action::toggleAutoFraming: return 'A';
    case Action::nextProfile: return 'N';
    case Action::toggleClip: return 'R';
    }
    return '?';
}

}  // namespace

HotKeyCenter::HotKeyCenter(std::function<void(Action)> onAction) : m_onAction(std::move(onAction)) {
    static std::once_flag once;
    std::call_once(once, [] { modelLog.info("Globale Tastenkürzel sind noch nicht verfügbar"); });
}

std::optional<HotKeyCenter::Action> actionFrom(std::uint32_t raw) {
    if (raw < 1 || raw > allHotKeyActions.size()) return std::nullopt;
    return static_cast<HotKeyCenter::Action>(raw);
}

QString title(HotKeyCenter::Action action) {
    using Action = HotKeyCenter::Action;
    const char* text = "";
    switch (action) {
    case Action::togglePrivacy:
        text = QT_TRANSLATE_NOOP("HotKeyCenter", "Bin gleich zurück");
        break;
    case Action::toggleBlack: text = QT_TRANSLATE_NOOP("HotKeyCenter", "Kamera aus"); break;
    case Action::toggleFreeze: text = QT_TRANSLATE_NOOP("HotKeyCenter", "Bild einfrieren"); break;
    case Action::toggleAutoFraming:
        text = QT_TRANSLATE_NOOP("HotKeyCenter", "Automatik an/aus");
        break;
    case Action::nextProfile: text = QT_TRANSLATE_NOOP("HotKeyCenter", "Nächstes Profil"); break;
    case Action::toggleClip:
        text = QT_TRANSLATE_NOOP("HotKeyCenter", "Clip aufnehmen/beenden");
        break;
    }
    return QCoreApplication::translate("HotKeyCenter", text);
}

QString shortcutLabel(HotKeyCenter::Action action) {
    return QStringLiteral("⌃⌥⌘") + QChar::fromLatin1(keyLetter(action));
}

}  // namespace tessora
