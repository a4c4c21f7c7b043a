#pragma once
// Where the program keeps its files, after the XDG base directories and user dirs: config, data,
// cache, runtime, the application's support and cache folders, documents and videos. Called by
// whoever opens or creates a file; creates nothing. Thread: any; reads the environment and
// user-dirs.dirs on every call (no caching), so a changed variable counts at once.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/Expected.h"

namespace tessora::base {

class Paths {
public:
    Paths() = delete;

    // The folder name under config, data and cache.
    static constexpr std::string_view applicationFolder = "software.ombrelon.tessora";

    // $HOME when it is absolute, else the password database's entry when that is absolute;
    // nothing otherwise.
    static std::optional<std::filesystem::path> absoluteHome();
    // absoluteHome(), else "/".
    static std::filesystem::path home();

    // $XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_CACHE_HOME when set to an absolute path (relative
    // values are invalid and ignored), else ~/.config, ~/.local/share, ~/.cache.
    static std::filesystem::path config();
    static std::filesystem::path data();
    static std::filesystem::path cache();
    // $XDG_DATA_HOME (or $XDG_CONFIG_HOME) when absolute, else <absoluteHome>/.local/share (or
    // /.config); nothing without either, so that no file is written to or deleted from a guessed
    // place.
    static std::optional<std::filesystem::path> dataLocation();
    static std::optional<std::filesystem::path> configLocation();
    // $XDG_RUNTIME_DIR when set to an absolute path; nothing otherwise.
    static std::optional<std::filesystem::path> runtime();

    // <config>/software.ombrelon.tessora, <dataLocation>/software.ombrelon.tessora (nothing
    // without a data location), <cache>/software.ombrelon.tessora. Each subsystem creates the
    // folders it needs.
    static std::filesystem::path applicationConfig();
    static std::optional<std::filesystem::path> applicationSupport();
    static std::filesystem::path applicationCache();

    // XDG_DOCUMENTS_DIR / XDG_VIDEOS_DIR from <config>/user-dirs.dirs ("$HOME/…" or absolute),
    // else ~/Documents and ~/Videos.
    static std::filesystem::path documents();
    static std::filesystem::path videos();

    // The program's own read-only files: the nearest share/tessora folder at or above the
    // running executable's folder, so <prefix>/bin/X and build/tools/X both find theirs (and a
    // test program deeper in the build tree too). Nothing when no folder above holds one.
    static std::optional<std::filesystem::path> installedResources();

    // The running user's entry in the password database: the home folder and the comment
    // field (the full name, for most), each empty where the entry has none.
    struct UserEntry {
        std::string home;
        std::string gecos;
    };
    static std::optional<UserEntry> userEntry();

    // The running program's own file (the link /proc/self/exe), or why it cannot be read.
    static Expected<std::filesystem::path, std::error_code> runningProgram();
};

}  // namespace tessora::base
