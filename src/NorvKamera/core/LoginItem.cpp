/*
 * Manages the program's autostart entry: enable() writes the desktop file, disable() deletes it
 * and status() parses it afresh. Whether the item is on is recorded only in that file, so a switch
 * made by the desktop shows at the next status(). set() runs one of the two and logs the outcome.
 * migrateLoginItemOffer() stands apart and touches only the user defaults.
 */
#include "NorvKamera/core/LoginItem.h"

#include <QByteArrayView>
#include <QStringDecoder>

#include <cerrno>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Files.h"
#include "base/Log.h"
#include "base/LogDescribable.h"
#include "base/Paths.h"
#include "base/UserDefaults.h"

namespace tessora {

namespace fs = std::filesystem;

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "login"};
constexpr const char* entryName = "software.ombrelon.tessora.desktop";
constexpr const char* desktopGroup = "[Desktop Entry]";
// Autostart entries are ordinary desktop files, readable like those in the menus.
constexpr mode_t entryMode = 0644;

// Must be called right after the failed call, before anything else can change errno.
std::error_code lastPosixError() { return {errno, std::generic_category()}; }

// Decodes only to raise the decoder's error flag. Stateless makes a sequence cut off at the end an
// error too, where a stateful decoder would wait for more bytes.
bool isValidUtf8(const std::string& text) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString decoded =
        decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    (void)decoded;
    return !decoder.hasError();
}

// Returns a view into the given text, which must outlive it. A carriage return is cut only at the
// end, where CRLF lines leave one.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

LoginItem::LoginItem(fs::path executable) : m_executable(std::move(executable)) {}

fs::path LoginItem::file() { return base::Paths::config() / "autostart" / entryName; }

std::optional<std::string> LoginItem::execValue(const fs::path& executable) {
    const std::string path = executable.string();
    if (!executable.is_absolute() || !isValidUtf8(path)) return std::nullopt;

    // The Exec quoting first: one double-quoted argument, so spaces and the reserved characters
    // need nothing more; "%" would start a field code.
    std::string quoted = "\"";
    for (const char c : path) {
        // Where char is signed, the bytes of "ü" are negative and would pass for control
        // characters below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) {
            return std::nullopt;  // a string value may hold no other control characters
        }
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    quoted += '"';

    // Then the escapes of every string value, which readers undo before they unquote Exec.
    std::string value;
    // The path /a$b is "/a\$b" after the first pass and "/a\\$b" after this one; a single
    // backslash in the path ends up as four.
    for (const char c : quoted) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return value;
}

base::Expected<void, std::error_code> LoginItem::enable() const {
    fs::path executable;
    if (m_executable) {
        executable = *m_executable;
    } else {
        // Looked up at each call and not stored.
        auto running = base::Paths::runningProgram();
        if (!running) return base::unexpected(running.error());
        executable = std::move(*running);
    }
    if (!executable.is_absolute()) {
        return base::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    const auto exec = execValue(executable);
    // The path is known to be absolute here, so an empty result can only mean bytes the entry
    // cannot hold.
    if (!exec) return base::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));

    // The whole file is written anew, so a Hidden=true set by the desktop goes with the old
    // content and status() finds the item enabled.
    const std::string entry = std::string(desktopGroup) +
                              "\n"
                              "Type=Application\n"
                              "Name=Tessora\n"
                              "Exec=" + *exec + "\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n";
    const fs::path path = file();
    // The autostart folder may not exist yet, and the write below needs it.
    if (const std::error_code failure = base::createPrivateFolders(path.parent_path())) {
        return base::unexpected(failure);
    }
    auto written = base::writeFileAtomically(path, std::string_view(entry), entryMode);
    if (!written) return base::unexpected(base::errorCode(written.error()));
    return {};
}

base::Expected<void, std::error_code> LoginItem::disable() const {
    // unlink() removes a symbolic link itself and leaves its target alone.
    if (::unlink(file().c_str()) != 0 && errno != ENOENT) {
        return base::unexpected(lastPosixError());
    }
    return {};
}

LoginItemStatus LoginItem::status() {
    std::error_code ignored;
    const fs::path path = file();
    // A folder, a dangling link or a failed lookup all count as not registered.
    if (!fs::is_regular_file(path, ignored)) return LoginItemStatus::notRegistered;
    std::ifstream entry(path);
    if (!entry) return LoginItemStatus::notRegistered;

    bool inDesktopGroup = false;
    std::string line;
    while (std::getline(entry, line)) {
        const std::string_view text = trimmed(line);
        if (text.starts_with('[')) {
            // Set anew at each group header, so a Hidden=true under another group or before the
            // first header is ignored.
            inDesktopGroup = text == desktopGroup;
            continue;
        }
        const auto equals = text.find('=');
        if (!inDesktopGroup || equals == std::string_view::npos) continue;
        // A commented-out "#Hidden=true" gives the key "#Hidden" and so matches nothing below.
        const std::string_view key = trimmed(text.substr(0, equals));
        const std::string_view value = trimmed(text.substr(equals + 1));
        // The user's desktop switches an entry off with either key instead of deleting it.
        if ((key == "Hidden" && value == "true") ||
            (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return LoginItemStatus::notRegistered;
        }
    }
    // With neither key switching it off, a readable entry counts as on.
    return LoginItemStatus::enabled;
}

void LoginItem::set(bool on) const {
    const char* const word = on ? "an" : "aus";
    const auto result = on ? enable() : disable();
    if (!result) {
        log.error("Anmeldeobjekt %{public}s: %{public}s", word,
                  base::logDescription(result.error()));
    }
    // Cast to fit %ld: 1 for enabled, 0 for not registered.
    log.notice("Anmeldeobjekt %{public}s: Status %{public}ld", word, static_cast<long>(status()));
}

bool LoginItem::migrateLoginItemOffer(base::UserDefaults& defaults, bool answered) {
    // Any kind counts: older versions wrote a flag, but the key alone says it was offered.
    const auto kind = defaults.kind(offeredKey);
    // Only a missing key ends here; any other error is treated as a key that is present, and its
    // removal is tried.
    if (!kind && kind.error() == base::DefaultsError::missing) return false;
    // A failed removal only repeats this on the next start.
    (void)defaults.remove(offeredKey);
    return !answered;
}

}  // namespace tessora
