#pragma once
// Puts a staged update in place once its host has ended: writes the install script into the
// work folder, empties install.log and starts `/bin/sh install.sh PID DEST STAGED BACKUP LAUNCHER
// ARGS…` detached from us. The script waits for PID to end, exchanges the staged tree with DEST
// in one step (the installed tessora-swap), relaunches through LAUNCHER and keeps the displaced
// tree as <DEST's folder>/.Tessora-previous. Its statuses and log lines are listed at the top of
// install.sh. Thread: any; blocks on the file system. The caller ends its own process within
// about 60 s after a success.

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "base/Expected.h"
#include "NorvUpdateKit/SelfUpdater.h"

namespace tessora::update {

struct InstallationPlace {
    // The self-updater's work folder (its configuration's, defaults filled in): install.sh and
    // install.log go there. Created with its parents when missing.
    std::filesystem::path workDirectory{};
    // The process whose end the script waits for; 0: ours.
    pid_t processID = 0;
};

// Refuses with install("not newer: installed N, staged M") unless DEST's build (−1 when it has
// none) is lower than the staged tree's. Creating the work folder, writing the script and opening
// the log fail with the system's error; a script that cannot be started with install("helper:
// <description>"). Returns once the script runs; it does not wait for it. `launcher` is called
// as `launcher -n DEST --args ARGS…`; the host passes relaunchHelperPath(DEST), which after the
// swap is the new tree's own.
base::Expected<void, SelfUpdateFailure> installAndRelaunch(
    const StagedUpdate& staged, const std::vector<std::string>& arguments,
    const std::filesystem::path& launcher, const InstallationPlace& place);

// <DEST's folder>/.Tessora-previous: the tree the last installation displaced.
std::filesystem::path previousTreePath(const std::filesystem::path& destination);
// <previous tree>.pending: written by the install script before its exchange, naming the path
// where the displaced tree will lie until it is kept as the previous one.
std::filesystem::path pendingPreviousPath(const std::filesystem::path& destination);
// Finishes a keep that a kill between the exchange and "kept previous" left undone: when the
// record names a tree of an older build than DEST's (the exchange happened), that tree becomes
// the previous one. The record goes unless that move failed. Called before the next staging
// and by rollback; true when a tree was kept.
bool finishKeepingPrevious(const std::filesystem::path& destination);
// <DEST>/libexec/tessora/tessora-relaunch and …/tessora-swap, the installed helpers.
std::filesystem::path relaunchHelperPath(const std::filesystem::path& destination);
std::filesystem::path swapHelperPath(const std::filesystem::path& destination);

// The install script's text, as it is written to install.sh.
std::string_view installScript();

}  // namespace tessora::update
