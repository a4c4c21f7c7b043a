// The hot keys' grabs against a real X server: another client holding one shortcut, presses
// from xdotool, the release at destruction and a changed keyboard mapping. They run in ctest's
// app.hotkeys_x11, which starts this program in Xvfb with TESSORA_X11_TESTS set and only these
// tests, so that the Qt application is a QGuiApplication on xcb; anywhere else they are
// skipped, so that they never grab keys on the desktop of the person running the tests.
// Thread: the test's (Qt's main thread).

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include "NorvKamera/core/HotKeyCenter.h"
#include "base/Process.h"
#include "base/QtTestApp.h"

namespace tessora {
namespace {

using Action = HotKeyCenter::Action;

constexpr std::uint16_t shortcutModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
constexpr std::uint16_t withBothLocks = shortcutModifiers | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;

const std::vector<Action> allSix(allHotKeyActions.begin(), allHotKeyActions.end());

// Another X client on the same display, to hold and try shortcuts and change the mapping.
class OtherClient {
public:
    OtherClient() : m_connection(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(m_connection)) return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_symbols = xcb_key_symbols_alloc(m_connection);
    }
    ~OtherClient() {
        if (m_symbols) xcb_key_symbols_free(m_symbols);
        xcb_disconnect(m_connection);
    }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    bool connected() const { return m_symbols != nullptr; }
    xcb_connection_t* connection() const { return m_connection; }

    xcb_keycode_t key(char letter) {
        xcb_keycode_t* keys = xcb_key_symbols_get_keycode(m_symbols, xcb_keysym_t(letter));
        const xcb_keycode_t key = keys ? keys[0] : 0;
        std::free(keys);
        return key;
    }

    // False when another client holds it.
    bool grab(xcb_keycode_t key, std::uint16_t modifiers = shortcutModifiers) {
        xcb_generic_error_t* error = xcb_request_check(
            m_connection, xcb_grab_key_checked(m_connection, 0, m_root, modifiers, key,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return error == nullptr;
    }

    void ungrabAll() {
        xcb_ungrab_key(m_connection, XCB_GRAB_ANY, m_root, XCB_MOD_MASK_ANY);
        sync();
    }

    // Every request before it has been carried out.
    void sync() {
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection),
                                            nullptr));
    }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
    xcb_key_symbols_t* m_symbols = nullptr;
};

bool pressWithXdotool(const std::vector<std::string>& keys) {
    base::SpawnOptions options;
    options.executable = "xdotool";
    options.arguments = {"key"};
    options.arguments.insert(options.arguments.end(), keys.begin(), keys.end());
    // xvfb-run's display wants its authority file.
    static constexpr std::array<std::string_view, 4> passed{"PATH", "HOME", "DISPLAY",
                                                            "XAUTHORITY"};
    options.environment = base::copyEnvironment(passed);
    const auto result = base::run(options);
    return result && result->status.succeeded();
}

class HotKeyX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("TESSORA_X11_TESTS")) GTEST_SKIP() << "runs in ctest's app.hotkeys_x11";
        if (!QCoreApplication::instance()) {
            static int argc = 3;
            static char name[] = "test", option[] = "-platform", platform[] = "xcb";
            static char* argv[] = {name, option, platform, nullptr};
            new QGuiApplication(argc, argv);
        }
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_TRUE(other.connected());
    }

    OtherClient other;
    std::vector<Action> pressed;
};

TEST_F(HotKeyX11Test, AHeldShortcutIsLeftOutTheOthersWorkAndDestructionReleasesThem) {
    const xcb_keycode_t p = other.key('p');
    ASSERT_TRUE(other.grab(p));
    {
        HotKeyCenter centre([&](Action action) { pressed.push_back(action); });
        EXPECT_EQ(centre.registered(),
                  std::vector<Action>(allSix.begin() + 1, allSix.end()));
        // X delivers in order: once B has arrived, P would have too, had it reached the centre.
        ASSERT_TRUE(pressWithXdotool({"ctrl+alt+super+p", "ctrl+alt+super+b"}));
        ASSERT_TRUE(test::pumpUntil([&] { return !pressed.empty(); }, std::chrono::seconds(30)));
        EXPECT_EQ(pressed, std::vector<Action>{Action::toggleBlack});
    }
    // Gone: another client may take all five, the locked variants included.
    for (const char letter : std::string("bfanr")) {
        SCOPED_TRACE(letter);
        EXPECT_TRUE(other.grab(other.key(letter)));
        EXPECT_TRUE(other.grab(other.key(letter), withBothLocks));
    }
    other.ungrabAll();
    HotKeyCenter again([](Action) {});
    EXPECT_EQ(again.registered(), allSix);
}

TEST_F(HotKeyX11Test, WithCapsAndNumLockOnTheShortcutStillWorks) {
    HotKeyCenter centre([&](Action action) { pressed.push_back(action); });
    ASSERT_EQ(centre.registered(), allSix);
    ASSERT_TRUE(pressWithXdotool({"Caps_Lock", "Num_Lock", "ctrl+alt+super+f"}));
    ASSERT_TRUE(test::pumpUntil([&] { return !pressed.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(pressed, std::vector<Action>{Action::toggleFreeze});
    // Both locks off again for the tests after this one.
    ASSERT_TRUE(pressWithXdotool({"Caps_Lock", "Num_Lock"}));
}

TEST_F(HotKeyX11Test, TheLetterFollowsAChangedKeyboardMapping) {
    HotKeyCenter centre([&](Action action) { pressed.push_back(action); });
    ASSERT_EQ(centre.registered(), allSix);
    // B moves to a key that has no symbol: the highest key code.
    const xcb_setup_t* setup = xcb_get_setup(other.connection());
    const xcb_keycode_t oldKey = other.key('b');
    const xcb_keycode_t newKey = setup->max_keycode;
    auto* reply = xcb_get_keyboard_mapping_reply(
        other.connection(), xcb_get_keyboard_mapping(other.connection(), oldKey, 1), nullptr);
    ASSERT_NE(reply, nullptr);
    const std::uint8_t perKey = reply->keysyms_per_keycode;
    const std::vector<xcb_keysym_t> bSymbols(xcb_get_keyboard_mapping_keysyms(reply),
                                             xcb_get_keyboard_mapping_keysyms(reply) + perKey);
    std::free(reply);
    const std::vector<xcb_keysym_t> none(perKey, 0);
    const auto setKey = [&](xcb_keycode_t key, const std::vector<xcb_keysym_t>& symbols) {
        xcb_change_keyboard_mapping(other.connection(), 1, key, perKey, symbols.data());
    };
    setKey(newKey, bSymbols);
    setKey(oldKey, none);
    other.sync();
    // B goes back to its key however the test ends, for the tests after this one.
    struct Restore {
        std::function<void()> undo;
        ~Restore() { undo(); }
    } restore{[&] {
        setKey(oldKey, bSymbols);
        setKey(newKey, none);
        other.sync();
    }};

    // The press reaches the centre once it has grabbed the new key; until then xdotool's
    // presses go unheard, so it presses again.
    ASSERT_TRUE(test::pumpUntil(
        [&] {
            if (!pressed.empty()) return true;
            pressWithXdotool({"ctrl+alt+super+b"});
            return false;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(pressed.front(), Action::toggleBlack);
    EXPECT_FALSE(other.grab(newKey)) << "the centre holds B on its new key";
    EXPECT_TRUE(other.grab(oldKey)) << "and has let go of the old one";
    other.ungrabAll();
}

}  // namespace
}  // namespace tessora
