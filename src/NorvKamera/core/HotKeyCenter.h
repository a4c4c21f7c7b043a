#pragma once
// Six system-wide shortcuts, Control, Alt and Super with one letter, handed to a callback as an
// Action. The start sequence makes one centre and keeps it. On X11 (Qt on xcb) it grabs the keys
// on the root window through Qt's own connection; elsewhere it binds them through the desktop
// portal's global shortcuts where the session bus offers them, and otherwise has none (logged
// once). A shortcut another program holds is left out without a message. Thread: main
// (construction, events and the callback).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

class QDBusConnection;

namespace tessora {

class HotKeyGrabs;
class HotKeyPortal;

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

    // Every shortcut's identity: this signature ("WZKM" read as a big-endian number) and the
    // action's raw value as its id.
    static constexpr std::uint32_t signature = 0x575a4b4d;
    // What a press gives when it is ours: handled; otherwise not handled, so others may take it.
    static constexpr int handled = 0;
    static constexpr int notHandled = -9874;

    // `sessionBus`: where the portal is asked when Qt does not run on X11; null asks nowhere.
    explicit HotKeyCenter(std::function<void(Action)> onAction,
                          std::shared_ptr<QDBusConnection> sessionBus = nullptr);
    // Releases every shortcut it holds.
    ~HotKeyCenter();

    HotKeyCenter(const HotKeyCenter&) = delete;
    HotKeyCenter& operator=(const HotKeyCenter&) = delete;

    // The action a press with this identity stands for; none for a foreign signature or an id
    // outside 1 to 6.
    static std::optional<Action> handle(std::uint32_t pressSignature, std::uint32_t id);
    // A press: ours calls the callback and gives `handled`; any other gives `notHandled` and calls
    // nothing.
    int press(std::uint32_t pressSignature, std::uint32_t id);

    // The shortcuts held now, in case order.
    const std::vector<Action>& registered() const { return m_registered; }
    // Whether the action's shortcut is held now; views show a shortcut only then.
    bool isRegistered(Action action) const;

private:
    friend class HotKeyGrabs;
    friend class HotKeyPortal;

    std::function<void(Action)> m_onAction;
    std::vector<Action> m_registered;
    std::unique_ptr<HotKeyGrabs> m_grabs;
    std::unique_ptr<HotKeyPortal> m_portal;
};

// In registration order.
inline constexpr std::array<HotKeyCenter::Action, 6> allHotKeyActions{
    HotKeyCenter::Action::togglePrivacy,     HotKeyCenter::Action::toggleBlack,
    HotKeyCenter::Action::toggleFreeze,      HotKeyCenter::Action::toggleAutoFraming,
    HotKeyCenter::Action::nextProfile,       HotKeyCenter::Action::toggleClip};

// None outside 1 to 6.
std::optional<HotKeyCenter::Action> actionFrom(std::uint32_t raw);
// The case name ("togglePrivacy"): the shortcut's id at the portal.
const char* actionName(HotKeyCenter::Action action);
QString title(HotKeyCenter::Action action);
// "Strg+Alt+Super+" and the action's letter.
QString shortcutLabel(HotKeyCenter::Action action);

}  // namespace tessora
