#pragma once
// mic-probe's installer words: `install|remove|state [--bundle DIR] [--restart PROGRAM ARGS…]`
// drive the application's MicrophoneDriverInstaller on the user's real places. --bundle takes
// the app's copy from DIR, --restart runs PROGRAM with ARGS (an argument vector, no shell)
// instead of systemctl, e.g. tests/session/restart in a private session. Prints the state text
// on stdout and a failure's text on stderr. Thread: main (the installer's).

#include <string>
#include <vector>

namespace tessora {

// args[0] is the word ("install", "remove" or "state"), the options follow. Exit status 0 on
// success, 1 when the installer failed, 2 for a usage error.
int runInstallCommand(const std::vector<std::string>& args);

}  // namespace tessora
