/*
 * Finds a readable name for an executable by searching the desktop files below the given data
 * directories. Directories are taken in the order passed in, and the files of each in sorted
 * order; the first entry that matches by id, Exec or TryExec supplies the name. Without a match
 * the executable's own name comes back. The directory list can be built from the XDG environment
 * variables, with the user's directory ahead of the system ones, so a user's file wins over a
 * system file of the same id.
 */
#include "NorvKamera/core/ConsumerNames.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

namespace tessora {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t maxDesktopFileSize = 64 * 1024;

struct DesktopEntry {
    std::string name;
    std::string exec;
    std::string tryExec;
};

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // The "\r" goes as well, so files with CRLF line ends parse the same way.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The [Desktop Entry] group's keys we need; none when the file is unreadable, too large, or not
// a desktop entry (no such first group, a line that is neither key, group nor comment, no Name).
std::optional<DesktopEntry> readDesktopEntry(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (error || size > maxDesktopFileSize) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content(static_cast<std::size_t>(size), '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    // A file that shrank since the size was taken fails the read; one that grew still has a byte
    // left to peek at.
    if (!in || in.peek() != std::char_traits<char>::eof()) return std::nullopt;  // it grew

    DesktopEntry entry;
    bool inMainGroup = false;
    bool seenGroup = false;
    std::string_view rest = content;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = trimmed(rest.substr(0, end));
        // The last line may lack a newline; the rest is then used up whole, which ends the loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            if (line.back() != ']') return std::nullopt;
            const bool main = line == "[Desktop Entry]";
            if (!seenGroup && !main) return std::nullopt;  // the main group comes first
            seenGroup = true;
            inMainGroup = main;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!seenGroup || equals == std::string_view::npos || equals == 0) return std::nullopt;
        // Lines of later groups are still checked for form, but their keys, such as an action's
        // own Name or Exec, must not replace the main ones.
        if (!inMainGroup) continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        // The key must match exactly, so a localised "Name[de]" is passed over. A repeated key
        // keeps its last value.
        if (key == "Name") entry.name = value;
        else if (key == "Exec") entry.exec = value;
        else if (key == "TryExec") entry.tryExec = value;
    }
    if (entry.name.empty()) return std::nullopt;
    return entry;
}

// The program of an Exec line: its first argument, which may be double-quoted.
std::string execProgram(std::string_view exec) {
    std::string program;
    if (!exec.empty() && exec.front() == '"') {
        for (std::size_t i = 1; i < exec.size(); ++i) {
            // A backslash makes the next character literal, so an escaped quote does not end the
            // program: "/opt/my \"app" -x" gives /opt/my "app.
            if (exec[i] == '\\' && i + 1 < exec.size()) {
                program += exec[++i];
            } else if (exec[i] == '"') {
                break;
            } else {
                program += exec[i];
            }
        }
        return program;
    }
    // Without a blank the search gives npos, and substr then returns the whole text.
    return std::string(exec.substr(0, exec.find_first_of(" \t")));
}

// Only the last path component counts: "/usr/bin/player" names "player". The comparison is
// case-sensitive, and an empty program matches nothing.
bool namesProgram(std::string_view program, const std::string& executable) {
    return !program.empty() && fs::path(program).filename() == executable;
}

// The desktop-file id: the path below applications/ with "/" as "-".
std::string desktopId(const fs::path& file, const fs::path& applications) {
    // For example, applications/kde/player.desktop gets the id "kde-player.desktop".
    std::string id = file.lexically_relative(applications).string();
    for (char& c : id) {
        if (c == '/') c = '-';
    }
    return id;
}

}  // namespace

std::string consumerDisplayName(const std::string& executable,
                                const std::vector<fs::path>& dataDirs) {
    if (executable.empty()) return executable;
    const std::string wantedId = executable + ".desktop";
    std::set<std::string> seenIds;  // an earlier data dir's file hides a later one of that id
    for (const fs::path& dataDir : dataDirs) {
        const fs::path applications = dataDir / "applications";
        std::error_code error;
        std::vector<fs::path> files;
        // The error code keeps a missing or unreadable directory from throwing; the walk just
        // ends, and files gathered before that are still examined.
        for (fs::recursive_directory_iterator it(applications, error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().extension() == ".desktop" && it->is_regular_file(error)) {
                files.push_back(it->path());
            }
        }
        std::sort(files.begin(), files.end());  // the directory's order is no order
        for (const fs::path& file : files) {
            const std::string id = desktopId(file, applications);
            // The id is recorded before the file is read, so even an unreadable or invalid file
            // hides a later one with its id.
            if (!seenIds.insert(id).second) continue;
            const auto entry = readDesktopEntry(file);
            if (!entry) continue;
            // Either test is enough, so an earlier file whose Exec runs the program wins over a
            // later one that has the wanted id.
            if (id == wantedId || namesProgram(execProgram(entry->exec), executable) ||
                namesProgram(entry->tryExec, executable)) {
                return entry->name;
            }
        }
    }
    return executable;
}

// Builds the search list in order of precedence: the user's data directory first, then the system
// ones. Relative and empty paths are skipped, and nothing checks that a directory exists.
std::vector<fs::path> xdgDataDirs() {
    std::vector<fs::path> dirs;
    const auto addAbsolute = [&dirs](std::string_view dir) {
        if (!dir.empty() && dir.front() == '/') dirs.emplace_back(dir);
    };
    // An unset, empty or relative XDG_DATA_HOME falls back to HOME; if that is not absolute
    // either, the list has no user directory.
    if (const char* home = std::getenv("XDG_DATA_HOME"); home != nullptr && *home == '/') {
        addAbsolute(home);
    } else if (const char* user = std::getenv("HOME"); user != nullptr && *user == '/') {
        addAbsolute(std::string(user) + "/.local/share");
    }
    const char* system = std::getenv("XDG_DATA_DIRS");
    std::string_view list =
        system != nullptr && *system != '\0' ? system : "/usr/local/share:/usr/share";
    // The part after the last colon is added before the loop ends. "/a::/b" gives /a and /b, as
    // the empty part between is dropped.
    while (true) {
        const std::size_t colon = list.find(':');
        addAbsolute(list.substr(0, colon));
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return dirs;
}

}  // namespace tessora
