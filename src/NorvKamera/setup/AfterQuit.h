#pragma once
// Work that must wait until this process has ended: a /bin/sh child that polls for our PID and
// then runs its commands (the relaunch, the clean-up of a complete removal), the command that
// starts the program anew, and the removal's clean-up itself. Called by the model's relaunch and
// uninstall (and the setup's later callers). Thread: main. Nothing throws: a shell that cannot be
// started, a Secret Service that refuses and a place that is not safe to delete are logged.
// Every path and argument in a script goes through shellQuoted; nothing else comes from outside.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessora::base {
class UserDefaults;
}

namespace tessora {

// 'text' for the shell, every ' written as '\''.
std::string shellQuoted(std::string_view text);

// Starts, in a session of its own that outlives ours, /bin/sh -c "while /bin/kill -0 <our pid>
// 2>/dev/null; do /bin/sleep 0.2; done; <commands>", with its standard streams on /dev/null, no
// other descriptor of ours and our environment without the loader's unsafe variables. Neither
// waits nor keeps a handle. A failed start logs "Nachlauf startet nicht: …".
void runAfterQuit(const std::string& commands);

// "exec '<executable>' '<argument>' …": the running program started again with these arguments.
std::string reopenCommand(const std::filesystem::path& executable,
                          const std::vector<std::string>& arguments);

// What the clean-up deletes, as the environment names it now: the folder
// "software.ombrelon.tessora" below the XDG config, data, cache and state homes, and the
// autostart entry. A place without an absolute base is left out and logged.
struct Leftovers {
    std::vector<std::filesystem::path> folders;
    std::optional<std::filesystem::path> autostartEntry;
};
Leftovers leftovers();
// "/bin/rm -rf '<folder>' >/dev/null 2>&1; …; /bin/rm -f '<entry>' >/dev/null 2>&1". Only
// absolute paths that end in the program's own name are taken; others are left out and logged.
// Empty when nothing is left to delete.
std::string afterQuitCleanupCommand(const Leftovers& leftovers);

struct AfterQuitServices {
    // Runs the commands once this process has ended; empty: runAfterQuit.
    std::function<void(const std::string& commands)> run{};
    // Deletes every ticket token, giving the error's text; empty: the feedback kit's
    // FeedbackKeychain("tessora").deleteAll().
    std::function<std::optional<std::string>()> clearTicketKeys{};
};

// The clean-up of a complete removal: the ticket tokens, every key of `defaults`, then the
// folders and the autostart entry after the quit ("Reste werden nach dem Beenden gelöscht").
// Clips and transcripts are the user's files and stay.
void removeLeftoversAfterQuit(base::UserDefaults& defaults, const AfterQuitServices& services = {});

// Why the complete removal must not run here, as the user is told; none when it may. Without an
// absolute home every place it would clean up is a guess ("/.config/…"), so it touches nothing.
std::optional<std::string> removalRefusal();

// The install prefix (the parent of the bin/ that holds `executable`) when it may be the
// program's own folder: its last component is "Tessora" or "tessora" and it holds bin/Tessora.
// A shared prefix (/usr, /usr/local, ~/.local, /opt) or a build tree gives none. The name alone
// proves nothing: removeApplication looks at what the folder holds.
std::optional<std::filesystem::path> ownInstallFolder(const std::filesystem::path& executable);

// Removes the program from its own install folder. The folder goes to the trash whole ("App im
// Papierkorb: <place in the trash>") only when its share/tessora/Info.json names the program,
// it holds nothing its installation did not put there (OwnInstallation) and it is neither the
// home nor a folder above the home or the data home. Otherwise only the listed files go and the
// folder stays with everything else in it ("App-Dateien entfernt, Ordner bleibt: <prefix>
// (<why>)"). A shared prefix stays ("App bleibt liegen: geteilter Installationsort <prefix>"), as
// does a folder without a list of installed files or one the trash refuses.
void removeApplication(const std::filesystem::path& executable);

}  // namespace tessora
