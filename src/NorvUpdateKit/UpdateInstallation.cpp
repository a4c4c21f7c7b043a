#include "NorvUpdateKit/UpdateInstallation.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "NorvUpdateKit/BundleInfo.h"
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
    if (auto written = base::writeFileAtomically(script, installScript(), 0600); !written)
        return failure(base::errorCode(written.error()));
    // Emptied here; the script's start line is the first of this installation.
    const fs::path logFile = work / "install.log";
    const base::UniqueFd log(
        ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600));
    if (!log) return failure(std::error_code(errno, std::generic_category()));

    const pid_t waitFor = place.processID > 0 ? place.processID : ::getpid();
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
