#pragma once
// A subcommand of dsp-probe. Each lives in its own .cpp and registers itself at start-up with a
// file-scope RegisterCommand, so adding one touches no other file.

namespace dspprobe {

struct Command {
    const char* name;
    const char* usage;                  // one line, shown in the overall usage
    int (*run)(int argc, char** argv);  // argv[0] is the subcommand name
};

struct RegisterCommand {
    explicit RegisterCommand(const Command& command);
};

}  // namespace dspprobe
