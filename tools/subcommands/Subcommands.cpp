#include "Subcommands.h"

#include <cstdio>

namespace tessora::tools {

namespace {

std::string_view currentProgram = "tool";
std::span<const Subcommand> currentTable;

void say(std::string_view message) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(currentProgram.size()),
                 currentProgram.data(), static_cast<int>(message.size()), message.data());
}

}  // namespace

int runSubcommand(std::string_view program, std::span<const Subcommand> table, int argc,
                  char** argv) {
    currentProgram = program;
    currentTable = table;
    if (argc < 2) return badArguments("Unterbefehl fehlt");
    const std::string_view name = argv[1];
    for (const Subcommand& command : table) {
        if (command.name == name) return command.run(Arguments(argv + 2, argv + argc));
    }
    return badArguments("unbekannter Unterbefehl »" + std::string(name) + "«");
}

int badArguments(std::string_view message) {
    say(message);
    std::string usage = "Aufruf:\n";
    for (const Subcommand& command : currentTable) {
        usage += "  " + std::string(currentProgram) + " " + std::string(command.name);
        if (!command.arguments.empty()) usage += " " + std::string(command.arguments);
        usage += "\n      " + std::string(command.purpose) + "\n";
    }
    std::fputs(usage.c_str(), stderr);
    return 2;
}

int fail(std::string_view message) {
    say(message);
    return 1;
}

}  // namespace tessora::tools
