/*
 * Works out folder paths from the environment, the password database, user-dirs.dirs and /proc.
 * Two families differ when no absolute home is known: home(), config(), data() and cache() then
 * end up under "/", while absoluteHome(), dataLocation() and configLocation() return nothing.
 * applicationSupport() builds on the second family, applicationConfig() and applicationCache() on
 * the first. documents() and videos() go through userDir(), which has userDirValue() parse each
 * line of the file.
 */
#include "base/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace tessora::base {

namespace {

namespace fs = std::filesystem;

// An environment variable that holds an absolute path; relative values are invalid in XDG.
std::optional<fs::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    // An empty value fails the slash test too, since its first character is the terminator.
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> homeFromPasswordDatabase() {
    const auto entry = Paths::userEntry();
    // The empty test must come before front(), which is undefined on an empty string.
    if (!entry || entry->home.empty() || entry->home.front() != '/') {
        return std::nullopt;
    }
    return fs::path(entry->home);
}

// The result is a view into the caller's text and lives no longer than that text.
std::string_view trimFront(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// One line of user-dirs.dirs: NAME="$HOME/Path" or NAME="/Path", shell-escaped with backslashes.
std::optional<fs::path> userDirValue(std::string_view line, std::string_view name,
                                     const fs::path& home) {
    line = trimFront(line);
    if (!line.starts_with(name)) return std::nullopt;
    line = trimFront(line.substr(name.size()));
    // The name was matched only as a prefix; asking for '=' next rejects longer names such as
    // XDG_VIDEOS_DIR_OLD.
    if (!line.starts_with('=')) return std::nullopt;
    line = trimFront(line.substr(1));
    if (!line.starts_with('"')) return std::nullopt;
    line.remove_prefix(1);

    bool relativeToHome = false;
    // $HOME must be a whole word. In "$HOMER/x" index 5 holds 'R', so the line falls to the next
    // branch and is refused for not starting with a slash.
    if (line.starts_with("$HOME") && (line.size() == 5 || line[5] == '/' || line[5] == '"')) {
        relativeToHome = true;
        line.remove_prefix(5);
    } else if (!line.starts_with('/')) {
        return std::nullopt;
    }

    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // The character after a backslash is taken literally, so an escaped quote does not end the
        // value.
        if (line[i] == '\\' && i + 1 < line.size()) {
            value += line[++i];
        } else if (line[i] == '"') {
            closed = true;
            break;
        } else {
            value += line[i];
        }
    }
    // Text after the closing quote is ignored, but a line without one is refused.
    if (!closed) return std::nullopt;
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    // Trailing slashes are gone by now, except that a lone "/" stays as the root.
    if (!relativeToHome) return fs::path(value);
    while (!value.empty() && value.front() == '/') value.erase(0, 1);
    // The leading slashes had to go because joining an absolute path would replace home.
    // "$HOME/Videos/" shrinks to /Videos, then Videos, and gives home/Videos; "$HOME/" leaves
    // nothing and means home itself.
    return value.empty() ? home : home / value;
}

fs::path userDir(std::string_view name, std::string_view fallback) {
    const fs::path home = Paths::home();
    std::optional<fs::path> found;
    // If the file cannot be opened, the first getline() fails and the fallback is used.
    std::ifstream file(Paths::config() / "user-dirs.dirs");
    std::string line;
    // The file is sourced by shells, so the last assignment wins.
    while (std::getline(file, line)) {
        if (auto value = userDirValue(line, name, home)) found = std::move(value);
    }
    return found ? *found : home / fallback;
}

}  // namespace

std::optional<fs::path> Paths::absoluteHome() {
    if (auto home = absoluteVariable("HOME")) return home;
    return homeFromPasswordDatabase();
}

fs::path Paths::home() { return absoluteHome().value_or(fs::path("/")); }

fs::path Paths::config() {
    if (auto path = absoluteVariable("XDG_CONFIG_HOME")) return *path;
    return home() / ".config";
}

fs::path Paths::data() {
    if (auto path = absoluteVariable("XDG_DATA_HOME")) return *path;
    return home() / ".local" / "share";
}

fs::path Paths::cache() {
    if (auto path = absoluteVariable("XDG_CACHE_HOME")) return *path;
    return home() / ".cache";
}

std::optional<fs::path> Paths::dataLocation() {
    if (auto path = absoluteVariable("XDG_DATA_HOME")) return path;
    if (auto home = absoluteHome()) return *home / ".local" / "share";
    return std::nullopt;
}

std::optional<fs::path> Paths::configLocation() {
    if (auto path = absoluteVariable("XDG_CONFIG_HOME")) return path;
    if (auto home = absoluteHome()) return *home / ".config";
    return std::nullopt;
}

std::optional<fs::path> Paths::runtime() { return absoluteVariable("XDG_RUNTIME_DIR"); }

fs::path Paths::applicationConfig() { return config() / applicationFolder; }
std::optional<fs::path> Paths::applicationSupport() {
    if (auto data = dataLocation()) return *data / applicationFolder;
    return std::nullopt;
}
fs::path Paths::applicationCache() { return cache() / applicationFolder; }

fs::path Paths::documents() { return userDir("XDG_DOCUMENTS_DIR", "Documents"); }
fs::path Paths::videos() { return userDir("XDG_VIDEOS_DIR", "Videos"); }

std::optional<Paths::UserEntry> Paths::userEntry() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() returns -1 when it has no fixed limit; the buffer then starts at 16384 bytes and
    // doubles for as long as the entry does not fit.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    // Null both when the lookup fails and when the user has no entry.
    if (found == nullptr) {
        return std::nullopt;
    }
    // The fields point into the local buffer, so they are copied into strings before it goes. A
    // null field must become "", as a string cannot be built from a null pointer.
    return UserEntry{found->pw_dir != nullptr ? found->pw_dir : "",
                     found->pw_gecos != nullptr ? found->pw_gecos : ""};
}

Expected<fs::path, std::error_code> Paths::runningProgram() {
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return unexpected(error);
    return program;
}

std::optional<fs::path> Paths::installedResources() {
    const auto executable = runningProgram();
    if (!executable)
        return std::nullopt;
    std::error_code error;
    // For /opt/x/bin/app this tries /opt/x/bin/share/tessora, then /opt/x/share/tessora, and so on
    // up to the root.
    for (fs::path folder = executable->parent_path();; folder = folder.parent_path()) {
        const fs::path candidate = folder / "share/tessora";
        // The error is not looked at: a folder that cannot be examined counts as absent and the
        // climb goes on.
        if (fs::is_directory(candidate, error))
            return candidate;
        // The root is its own parent, which ends the loop after the root has been tried.
        if (folder == folder.parent_path())
            return std::nullopt;
    }
}

}  // namespace tessora::base
