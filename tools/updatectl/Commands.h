#pragma once
// The subcommands of tessora-updatectl, one file per group, and what they share. Each takes the
// arguments after its name and returns the exit code: 0 done, 1 refused ("abgelehnt: <reason>
// (<payload>)"), 2 bad arguments, 3 no newer update. Thread: main, inside the Qt application
// main creates; asynchronous work runs as a task through runTask.

#include <filesystem>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include <QCoroTask>

#include "Subcommands.h"

namespace tessora::tools::updatectl {

// Whose trees the tool accepts and signs: the program's bundle id and the maker's team.
inline constexpr std::string_view tessoraBundleID = "software.ombrelon.tessora";
inline constexpr std::string_view tessoraTeamID = "T7QX4KD2NM";

// The public key a --key option names: its hex digits (any length: a wrong one fails as the
// check's refusal), or the built-in update key when the option is empty. None when not hex.
std::optional<std::vector<std::uint8_t>> publicKeyOption(const std::string& given);

// The prefix this tool is installed in (<prefix>/bin/tessora-updatectl) when it is Tessora's
// own; the default of every --dest.
std::optional<std::filesystem::path> installedPrefix();

// Runs the task on the application's event loop until it ends and gives its exit code.
int runTask(std::function<QCoro::Task<int>()> task);

// EndpointsCommand.cpp
int endpoints(const Arguments& arguments);
// ServiceCommands.cpp
int latest(const Arguments& arguments);
int check(const Arguments& arguments);
// NotesCommand.cpp
int notes(const Arguments& arguments);
// TokenCommands.cpp
int verifyToken(const Arguments& arguments);
int keygen(const Arguments& arguments);
int mintToken(const Arguments& arguments);
// TreeCommands.cpp
int verifyTree(const Arguments& arguments);
int signBundle(const Arguments& arguments);
// SelfUpdateCommand.cpp
int selfUpdate(const Arguments& arguments);
// RollbackCommand.cpp
int rollback(const Arguments& arguments);
// Ends a running Tessora whose executable is <dest>/bin/Tessora (re-checked through a pidfd,
// SIGTERM, up to 60 s), printing "beende Tessora (pid N)"; true when none runs any more.
bool endRunningApp(const std::filesystem::path& dest);

}  // namespace tessora::tools::updatectl
