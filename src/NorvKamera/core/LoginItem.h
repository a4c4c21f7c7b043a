#pragma once
// The login item: an XDG autostart entry <config>/autostart/software.ombrelon.tessora.desktop that
// starts the program at login, its status, and the clean-up of an older version's offer flag.
// Called by the start sequence, the setup question and the uninstall. Thread: main.
// enable/disable return POSIX errors as std::error_code; set() logs them and changes nothing else.
// The entry file belongs to the user once written; disable() removes only that one file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/Expected.h"

namespace tessora::base {
class UserDefaults;
}

namespace tessora {

// What the status line logs. The codes 2 (awaiting approval) and 3 (not found) of other login
// services never occur with autostart entries.
enum class LoginItemStatus { notRegistered = 0, enabled = 1 };

class LoginItem {
public:
    // The user-defaults key older versions wrote when they had offered the login item.
    static constexpr std::string_view offeredKey = "loginItem.offered";

    // Registers the running program (/proc/self/exe, read when enabling).
    LoginItem() = default;
    // Registers `executable` instead, which must be absolute (the settings tool's --exec).
    explicit LoginItem(std::filesystem::path executable);

    // <config>/autostart/software.ombrelon.tessora.desktop, as the environment says at the call.
    static std::filesystem::path file();

    // Enables (on) or disables the item. A failure is logged as "Anmeldeobjekt an|aus: <error>",
    // then, always, the status read afterwards as "Anmeldeobjekt an|aus: Status <n>".
    void set(bool on) const;

    // Writes the entry atomically (folders made 0700). A relative executable is invalid_argument,
    // one whose path is no UTF-8 or holds control characters other than tab, CR and LF
    // illegal_byte_sequence.
    base::Expected<void, std::error_code> enable() const;
    // Removes the entry; an absent entry is success.
    base::Expected<void, std::error_code> disable() const;

    // enabled when the entry exists and says neither Hidden=true nor
    // X-GNOME-Autostart-enabled=false in its [Desktop Entry] group.
    static LoginItemStatus status();

    // The Exec value for `executable`: quoted, escaped for Exec ("\"", "`", "$", "\\"), "%" as
    // "%%", then escaped as a string value; nothing when the path cannot be written there.
    static std::optional<std::string> execValue(const std::filesystem::path& executable);

    // When `defaults` hold "loginItem.offered" (of any kind): removes it and returns !answered,
    // the question then was offered but never answered. Without the key: false, no change.
    static bool migrateLoginItemOffer(base::UserDefaults& defaults, bool answered);

private:
    std::optional<std::filesystem::path> m_executable;
};

}  // namespace tessora
