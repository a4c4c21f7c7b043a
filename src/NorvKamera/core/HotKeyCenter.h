#pragma once
// Six system-wide shortcuts, each the three modifiers with one letter, handed to a callback as
// an Action. This is the least layer until the operations issue brings the key grabs: the
// center registers nothing (logged once), so the callback is never called; the actions and
// their texts are complete. Thread: main.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include <QString>

namespace tessora {

class HotKeyCenter {
public:
    // The raw values are the shortcuts' ids.
    enum class Action : std::uint32_t {
        togglePrivacy = 1,
        toggleBlack,
        toggleFreeze,
        toggleAutoFraming,
        nextProfile,
        toggleClip,
    };

    explicit HotKeyCenter(std::function<void(Action)> onAction);

    HotKeyCenter(const HotKeyCenter&) = delete;
    HotKeyCenter& operator=(const HotKeyCenter&) = delete;

private:
    std::function<void(Action)> m_onAction;
};

// In registration order.
inline constexpr std::array<HotKeyCenter::Action, 6> allHotKeyActions{
    HotKeyCenter::Action::togglePrivacy,     HotKeyCenter::Action::toggleBlack,
    HotKeyCenter::Action::toggleFreeze,      HotKeyCenter::Action::toggleAutoFraming,
    HotKeyCenter::Action::nextProfile,       HotKeyCenter::Action::toggleClip};

// None outside 1 to 6.
std::optional<HotKeyCenter::Action> actionFrom(std::uint32_t raw);
QString title(HotKeyCenter::Action action);
// "⌃⌥⌘" and the action's letter.
QString shortcutLabel(HotKeyCenter::Action action);

}  // namespace tessora
