#include "NorvKamera/setup/AfterQuit.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "base/Files.h"
#include "base/InstallPlace.h"
#include "base/Log.h"
#include "base/Paths.h"
#include "base/Process.h"
#include "base/UserDefaults.h"
#include "NorvFeedbackKit/FeedbackKeychain.h"
#include "NorvKamera/core/LoginItem.h"
#include "NorvKamera/setup/OwnInstallation.h"

namespace tessora {
namespace fs = std::filesystem;

namespace {

constexpr base::Log uninstallLog{"software.ombrelon.tessora", "uninstall"};
constexpr base::Log modelLog{"software.ombrelon.tessora", "model"};

// Every ticket token of the application's product, through the kit's own token store.
std::optional<std::string> clearSecretServiceTickets() {
    if (const auto removed = feedback::FeedbackKeychain("tessora").deleteAll(); !removed) {
        return feedback::describe(removed.error());
    }
    return std::nullopt;
}

// $<variable> when absolute; else <home>/<fallback> with an absolute home; else none. XDG says
// a relative value is void, and nothing may be deleted relative to the working folder.
std::optional<fs::path> xdgHome(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return fs::path(value);
    if (auto home = base::Paths::absoluteHome()) return *home / fallback;
    uninstallLog.error("Nachlauf: kein absoluter Ort für %{public}s, bleibt liegen", variable);
    return std::nullopt;
}

bool isOwnLeftover(const fs::path& path, std::string_view name) {
    return path.is_absolute() && path.filename() == name;
}

// Whether `folder` is the home or lies above it or the data home (which holds the trash): such a
// folder is the user's, whatever else it holds. Compared as written and with links resolved.
bool holdsUserPlace(const fs::path& folder) {
    // Both normalised, without a trailing "/": every component of `top` begins `place`.
    const auto inside = [](const fs::path& place, const fs::path& top) {
        return std::mismatch(top.begin(), top.end(), place.begin(), place.end()).first == top.end();
    };
    std::vector<fs::path> places;
    if (auto home = base::Paths::absoluteHome()) places.push_back(*home);
    if (auto data = base::Paths::dataLocation()) places.push_back(*data);
    std::error_code error;
    const fs::path top = base::InstallPlace::treePath(folder);
    const fs::path topResolved = fs::weakly_canonical(top, error);
    for (const fs::path& place : places) {
        const fs::path normal = base::InstallPlace::treePath(place);
        if (inside(normal, top)) return true;
        const fs::path resolved = fs::weakly_canonical(normal, error);
        if (!error && !topResolved.empty() && inside(resolved, topResolved)) return true;
    }
    return false;
}

// The prefix the install folder check looks at: the parent of bin/, else the executable's folder.
fs::path prefixOf(const fs::path& executable) {
    const fs::path folder = executable.lexically_normal().parent_path();
    return folder.filename() == "bin" ? folder.parent_path() : folder;
}

}  // namespace

std::string shellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

void runAfterQuit(const std::string& commands) {
    const std::string script = "while /bin/kill -0 " + std::to_string(::getpid()) +
                               " 2>/dev/null; do /bin/sleep 0.2; done; " + commands;
    // The shell and what it relaunches see our environment, less what would make them load or
    // read files of someone else's choosing; its streams are /dev/null, its signals the
    // defaults (an ignored SIGPIPE would pass on to a relaunched program), and none of our
    // sockets, pipes or locks live on in it. It ends only after we have; init reaps it then.
    const auto shell = base::spawnDetached({.executable = "/bin/sh", .arguments = {"-c", script}});
    if (!shell) {
        uninstallLog.error("Nachlauf startet nicht: %{public}s",
                           base::describe(shell.error()).c_str());
    }
}

std::string reopenCommand(const fs::path& executable, const std::vector<std::string>& arguments) {
    std::string command = "exec " + shellQuoted(executable.string());
    for (const std::string& argument : arguments) command += ' ' + shellQuoted(argument);
    return command;
}

Leftovers leftovers() {
    Leftovers found;
    const std::pair<const char*, const char*> homes[] = {
        {"XDG_CONFIG_HOME", ".config"},
        {"XDG_DATA_HOME", ".local/share"},
        {"XDG_CACHE_HOME", ".cache"},
        {"XDG_STATE_HOME", ".local/state"},
    };
    for (const auto& [variable, fallback] : homes) {
        if (auto home = xdgHome(variable, fallback)) {
            found.folders.push_back(*home / std::string(base::Paths::applicationFolder));
        }
    }
    // The entry's own rule puts it below the config home, which then needs an absolute base.
    if (base::Paths::configLocation()) found.autostartEntry = LoginItem::file();
    return found;
}

std::string afterQuitCleanupCommand(const Leftovers& leftovers) {
    std::vector<std::string> commands;
    for (const fs::path& folder : leftovers.folders) {
        if (!isOwnLeftover(folder, base::Paths::applicationFolder)) {
            uninstallLog.error("Nachlauf: %{public}s ist kein eigener Ordner, bleibt liegen",
                               folder.string());
            continue;
        }
        commands.push_back("/bin/rm -rf " + shellQuoted(folder.string()));
    }
    if (const auto& entry = leftovers.autostartEntry) {
        if (isOwnLeftover(*entry, LoginItem::file().filename().string())) {
            commands.push_back("/bin/rm -f " + shellQuoted(entry->string()));
        } else {
            uninstallLog.error("Nachlauf: %{public}s ist kein eigener Eintrag, bleibt liegen",
                               entry->string());
        }
    }
    std::string line;
    for (const std::string& command : commands) {
        if (!line.empty()) line += "; ";
        line += command + " >/dev/null 2>&1";
    }
    return line;
}

void removeLeftoversAfterQuit(base::UserDefaults& defaults, const AfterQuitServices& services) {
    const auto failure =
        services.clearTicketKeys ? services.clearTicketKeys() : clearSecretServiceTickets();
    if (failure) uninstallLog.error("Ticket-Schlüssel: %{public}s", *failure);

    // A key that stays because the file cannot be written goes with the config folder after
    // the quit; that folder also holds the file, so the last flush at quit cannot bring it back.
    (void)defaults.removeAll();

    const std::string commands = afterQuitCleanupCommand(leftovers());
    if (!commands.empty()) {
        if (services.run) {
            services.run(commands);
        } else {
            runAfterQuit(commands);
        }
    }
    uninstallLog.notice("Reste werden nach dem Beenden gelöscht");
}

std::optional<std::string> removalRefusal() {
    if (base::Paths::absoluteHome()) return std::nullopt;
    return "Der persönliche Ordner ist unbekannt (HOME ist kein absoluter Pfad). Es wurde nichts "
           "verändert.";
}

std::optional<fs::path> ownInstallFolder(const fs::path& executable) {
    const auto prefix = base::InstallPlace::ownPrefixOf(executable);
    if (!prefix) return std::nullopt;
    std::error_code error;
    if (!fs::is_regular_file(*prefix / "bin" / "Tessora", error)) return std::nullopt;
    return prefix;
}

void removeApplication(const fs::path& executable) {
    const auto folder = ownInstallFolder(executable);
    if (!folder) {
        modelLog.notice("App bleibt liegen: %{public}s",
                        "geteilter Installationsort " + prefixOf(executable).string());
        return;
    }
    const auto own = OwnInstallation::read(*folder);
    if (!own) {
        modelLog.notice("App bleibt liegen: %{public}s",
                        "keine Liste der installierten Dateien in " + folder->string());
        return;
    }
    std::string why;
    if (holdsUserPlace(*folder)) {
        why = "persönlicher Ordner";
    } else if (!own->identified()) {
        why = "keine Info.json von Tessora";
    } else if (const std::string foreign = own->firstForeignEntry(); !foreign.empty()) {
        why = "fremde Datei " + foreign;
    }
    if (why.empty()) {
        const auto trashed = base::moveToTrash(*folder);
        if (!trashed) {
            modelLog.error("App bleibt liegen: %{public}s", base::describe(trashed.error()));
            return;
        }
        modelLog.notice("App im Papierkorb: %{public}s", trashed->string());
        return;
    }
    const std::size_t removed = own->removeListedFiles();
    modelLog.notice("App-Dateien entfernt, Ordner bleibt: %{public}s",
                    folder->string() + " (" + why + ", " + std::to_string(removed) + " Dateien)");
}

}  // namespace tessora
