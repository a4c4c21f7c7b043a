/*
 * Runs one action of the microphone driver installer from the command line and prints the
 * resulting state. The arguments are parsed first, and a malformed line ends with the usage text
 * and code 2 before an installer exists. A restart program, when given, is wrapped with a filtered
 * environment and handed to the installer in place of its default. The state goes to stdout after
 * each action, an error text to stderr.
 */
#include "InstallCommand.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

#include "NorvKamera/microphone/MicrophoneDriverInstaller.h"
#include "base/Process.h"

namespace tessora {

namespace {

constexpr const char* usage =
    "usage: mic-probe install|remove|state [--bundle DIR] [--restart PROGRAM ARGS...]\n";

struct InstallOptions {
    std::string word{};
    std::optional<std::string> bundle{};
    // PROGRAM and its arguments; empty: systemctl.
    std::vector<std::string> restart{};
};

std::optional<InstallOptions> parse(const std::vector<std::string>& args) {
    if (args.empty() || (args[0] != "install" && args[0] != "remove" && args[0] != "state")) {
        return std::nullopt;
    }
    InstallOptions options{.word = args[0]};
    for (std::size_t i = 1; i < args.size(); ++i) {
        // A trailing --bundle without a value fails this test and ends in the refusal below.
        if (args[i] == "--bundle" && i + 1 < args.size()) {
            options.bundle = std::filesystem::absolute(args[++i]).string();
        } else if (args[i] == "--restart" && i + 1 < args.size()) {
            // Takes everything that is left, so --restart must come last: in "install --restart
            // ./r --bundle d" the words --bundle and d belong to ./r.
            options.restart.assign(args.begin() + std::ptrdiff_t(i) + 1, args.end());
            break;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// The restart program runs in our session: it gets what a desktop program gets from us, and
// the private test session's folder.
CommandRestart programRestart(std::vector<std::string> argv) {
    // Copied before the path is rewritten, so the label keeps the program as it was typed.
    const std::string label = argv.front();
    // The spawner takes absolute paths or bare names only.
    if (argv.front().find('/') != std::string::npos) {
        argv.front() = std::filesystem::absolute(argv.front()).lexically_normal().string();
    }
    // One slot more than the default list, for the extra name set last.
    std::array<std::string_view, base::defaultEnvironmentAllowList.size() + 1> allowed{};
    std::copy(base::defaultEnvironmentAllowList.begin(), base::defaultEnvironmentAllowList.end(),
              allowed.begin());
    allowed.back() = "TESSORA_SESSION_DIR";
    return CommandRestart({{label, std::move(argv)}}, base::copyEnvironment(allowed));
}

}  // namespace

int runInstallCommand(const std::vector<std::string>& args) {
    const auto options = parse(args);
    if (!options) {
        std::fputs(usage, stderr);
        return 2;
    }
    // Declared before the installer, which gets a pointer to it, so that it is destroyed after the
    // installer.
    std::optional<CommandRestart> restart;
    if (!options->restart.empty()) restart.emplace(programRestart(options->restart));
    MicrophoneDriverInstaller installer(MicrophoneDriverInstaller::Places{.bundle = options->bundle},
                                        restart ? &*restart : nullptr);
    bool succeeded = true;
    if (options->word == "install") {
        succeeded = installer.install();
    } else if (options->word == "remove") {
        succeeded = installer.remove();
    } else {
        // A state query leaves succeeded true, so it exits with 0 even when an error text is
        // printed.
        installer.refresh();
    }
    std::printf("%s\n", installer.stateText().toStdString().c_str());
    if (installer.lastError()) std::fprintf(stderr, "%s\n", installer.lastError()->c_str());
    std::fflush(stdout);
    return succeeded ? 0 : 1;
}

}  // namespace tessora
