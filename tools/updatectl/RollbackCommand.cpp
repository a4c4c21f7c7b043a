// rollback: exchanges the tree the last installation displaced (<DEST's folder>/.Tessora-previous)
// back into DEST, with the installed tessora-swap, after ending a Tessora that runs from DEST.
// endRunningApp is shared with self-update --install.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "Commands.h"
#include "NorvUpdateKit/BundleInfo.h"
#include "NorvUpdateKit/UpdateInstallation.h"
#include "base/InstallPlace.h"
#include "base/Process.h"
#include "base/UniqueFd.h"

namespace tessora::tools::updatectl {
namespace fs = std::filesystem;

namespace {

constexpr auto quitGrace = std::chrono::seconds(60);

// The real path of a process's executable; none when it is gone or not ours to look at.
std::optional<fs::path> executableOf(pid_t pid) {
    std::error_code error;
    fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error) return std::nullopt;
    return target;
}

std::vector<pid_t> processesRunning(const fs::path& executable) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const auto pid = readNumber<pid_t>(entry.path().filename().string());
        if (!pid || *pid <= 0 || *pid == ::getpid()) continue;
        if (executableOf(*pid) == executable) found.push_back(*pid);
    }
    return found;
}

// Readable once the process has ended; -1 when it already has.
base::UniqueFd openPidfd(pid_t pid) {
    return base::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool waitEnded(int pidfd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{pidfd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

int refuse(const std::string& payload) { return fail("abgelehnt: install (" + payload + ")"); }

}  // namespace

bool endRunningApp(const fs::path& dest) {
    std::error_code error;
    const fs::path program = fs::weakly_canonical(dest / "bin" / "Tessora", error);
    // Unable to tell which program is ours: nothing may be replaced under a running one.
    if (error) return false;

    std::vector<base::UniqueFd> ending;
    for (const pid_t pid : processesRunning(program)) {
        base::UniqueFd pidfd = openPidfd(pid);
        if (!pidfd) continue;  // gone meanwhile
        // The number may have been reused between the scan and the pidfd; the pidfd holds the
        // process now, so one more look decides.
        if (executableOf(pid) != program) continue;
        if (::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGTERM, nullptr, 0) != 0) {
            if (errno == ESRCH) continue;
            return false;
        }
        std::printf("beende Tessora (pid %d)\n", static_cast<int>(pid));
        std::fflush(stdout);
        ending.push_back(std::move(pidfd));
    }
    const auto deadline = std::chrono::steady_clock::now() + quitGrace;
    for (const base::UniqueFd& pidfd : ending) {
        if (!waitEnded(pidfd.get(), deadline)) return false;
    }
    return true;
}

int rollback(const Arguments& arguments) {
    std::map<std::string, std::string> options{{"--dest", ""}};
    if (const int code = readOptions("rollback", arguments, options, {}); code != 0) return code;
    std::optional<fs::path> dest;
    if (!options["--dest"].empty()) {
        dest = base::InstallPlace::treePath(options["--dest"]);
    } else {
        dest = installedPrefix();
    }
    if (!dest) {
        return badArguments(
            "rollback braucht --dest (dieses Programm liegt in keiner eigenen Installation)");
    }
    if (!base::InstallPlace::isOwnPrefix(*dest)) {
        return refuse("destination: not an installation of Tessora: " + dest->string());
    }
    // A run killed before it kept the displaced tree left it where the staged one was.
    update::finishKeepingPrevious(*dest);
    const fs::path previous = update::previousTreePath(*dest);
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(previous, error))) {
        return refuse("no previous installation: " + previous.string());
    }
    const fs::path swap = update::swapHelperPath(*dest);
    if (::access(swap.c_str(), X_OK) != 0) return refuse("no tessora-swap in " + dest->string());
    if (!endRunningApp(*dest)) return refuse("app did not quit");

    // The installed helper, as the install script uses it: one exchange, never a missing DEST.
    const auto swapped = base::run({
        .executable = swap.string(),
        .arguments = {previous.string(), dest->string()},
        .environment = base::copyEnvironment(),
    });
    if (!swapped) return refuse("tessora-swap: " + base::describe(swapped.error()));
    if (!swapped->status.succeeded()) {
        std::string message(swapped->standardError.begin(), swapped->standardError.end());
        while (!message.empty() && message.back() == '\n') message.pop_back();
        return refuse(message.empty() ? "tessora-swap failed" : message);
    }
    std::printf("zurückgetauscht: %s hat Build %lld, %s Build %lld\n", dest->c_str(),
                static_cast<long long>(update::readBundleBuild(*dest)), previous.c_str(),
                static_cast<long long>(update::readBundleBuild(previous)));
    return 0;
}

}  // namespace tessora::tools::updatectl
