/*
 * Hands a staged tree to a detached shell script that installs it after the host has quit, and
 * completes the bookkeeping of an earlier run that was cut short. The starting half compares build
 * numbers before it writes anything, then prepares script and log ahead of the spawn. The
 * recovering half reads the record beside the installed tree and moves the displaced tree into the
 * previous slot. Both derive their paths from the destination, so script and recovery have to
 * agree on those names.
 */
#include "NorvUpdateKit/UpdateInstallation.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "NorvUpdateKit/BundleInfo.h"
#include "NorvUpdateKit/TreeCopy.h"
#include "base/Files.h"
#include "base/InstallPlace.h"
#include "base/Process.h"
#include "base/UniqueFd.h"

namespace tessora::update {
namespace fs = std::filesystem;

using base::InstallPlace::treePath;

fs::path previousTreePath(const fs::path& destination) {
    return treePath(destination).parent_path() / ".Tessora-previous";
}

fs::path pendingPreviousPath(const fs::path& destination) {
    fs::path record = previousTreePath(destination);
    // Appends to the file name instead of adding a child: /opt/.Tessora-previous becomes
    // /opt/.Tessora-previous.pending, a sibling that stays when the previous tree is moved or
    // removed.
    record += ".pending";
    return record;
}

bool finishKeepingPrevious(const fs::path& destination) {
    const fs::path dest = treePath(destination);
    const fs::path record = pendingPreviousPath(dest);
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(record, error))) return false;
    const auto text = base::readFile(record, 4096);
    // An unreadable record yields an empty name, which is not absolute, so it fails the test below
    // and the record is removed.
    std::string named = text ? base::toString(*text) : std::string();
    while (!named.empty() && named.back() == '\n') named.pop_back();
    const fs::path displaced(named);
    // Only a staged tree beside DEST, as the updater names it, is ever moved.
    const std::string stagedPrefix = "." + dest.filename().string() + "-update-";
    const bool ours = displaced.is_absolute() && displaced.parent_path() == dest.parent_path() &&
                      displaced.filename().string().starts_with(stagedPrefix);
    // The builds tell whether the exchange has happened. With 118 installed and 120 staged, the
    // named path holds 120 beforehand, and 120 < 118 is false; afterwards it holds 118 against
    // 120, so that tree is due to be kept.
    const bool exchanged = ours && fs::is_directory(fs::symlink_status(displaced, error)) &&
                           readBundleBuild(displaced) < readBundleBuild(dest);
    if (!exchanged) {
        // Killed before the exchange, or already kept: the record says nothing any more.
        fs::remove(record, error);
        return false;
    }
    const fs::path previous = previousTreePath(dest);
    fs::path aside = previous;
    aside += ".old";
    // A leftover from an earlier run has to go first, since a directory cannot be renamed onto one
    // that is not empty.
    removeTree(aside);
    if (fs::exists(fs::symlink_status(previous, error))) {
        fs::rename(previous, aside, error);
        if (error) return false;
    }
    // The older previous tree waits under .old until this move succeeds; on failure it is put back
    // and the record stays, so a later call can try again.
    fs::rename(displaced, previous, error);
    if (error) {
        std::error_code back;
        fs::rename(aside, previous, back);
        return false;
    }
    removeTree(aside);
    fs::remove(record, error);
    return true;
}

fs::path relaunchHelperPath(const fs::path& destination) {
    return treePath(destination) / "libexec" / "tessora" / "tessora-relaunch";
}

fs::path swapHelperPath(const fs::path& destination) {
    return treePath(destination) / "libexec" / "tessora" / "tessora-swap";
}

base::Expected<void, SelfUpdateFailure> installAndRelaunch(
    const StagedUpdate& staged, const std::vector<std::string>& arguments,
    const fs::path& launcher, const InstallationPlace& place) {
    const auto failure = [](SelfUpdateFailure why) { return base::unexpected(std::move(why)); };
    const fs::path destination = treePath(staged.destination);
    const fs::path stagedTree = treePath(staged.stagedBundle);
    // A tree that is not newer would take the place of a newer or the same build; the swap is
    // only for going forward (rollback is its own command).
    const std::int64_t installed = readBundleBuild(destination);
    const std::int64_t offered = readBundleBuild(stagedTree);
    if (!(installed < offered)) {
        return failure(SelfUpdateError::install("not newer: installed " +
                                                std::to_string(installed) + ", staged " +
                                                std::to_string(offered)));
    }

    const fs::path work = treePath(place.workDirectory);
    // Private, as the updater makes it: the script that runs after the quit lies here.
    if (const std::error_code error = base::createPrivateFolders(work)) return failure(error);
    const fs::path script = work / "install.sh";
    // No execute bit is needed, because /bin/sh gets the script as an argument.
    if (auto written = base::writeFileAtomically(script, installScript(), 0600); !written)
        return failure(base::errorCode(written.error()));
    // Emptied here; the script's start line is the first of this installation.
    const fs::path logFile = work / "install.log";
    const base::UniqueFd log(
        ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600));
    if (!log) return failure(std::error_code(errno, std::generic_category()));

    const pid_t waitFor = place.processID > 0 ? place.processID : ::getpid();
    // The order is the script's contract: sh takes the first entry as its file, so the PID becomes
    // $1, DEST $2 and LAUNCHER $5, with the caller's arguments from $6 on.
    std::vector<std::string> scriptArguments = {
        script.string(),
        std::to_string(waitFor),
        destination.string(),
        stagedTree.string(),
        previousTreePath(destination).string(),
        treePath(launcher).string(),
    };
    scriptArguments.insert(scriptArguments.end(), arguments.begin(), arguments.end());
    const auto started = base::spawnDetached({.executable = "/bin/sh",
                                              .arguments = std::move(scriptArguments),
                                              .outputDescriptor = log.get()});
    if (!started) {
        return failure(SelfUpdateError::install("helper: " + base::describe(started.error())));
    }
    return {};
}

}  // namespace tessora::update
