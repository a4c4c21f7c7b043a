// dsp-probe: runs the audio building blocks on raw little-endian float32 mono from stdin to
// stdout, for checks against outside references (sox converts to and from WAV).
// Exit 0 on success, 1 when a parameter or the input is refused, 2 on a usage error.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "Command.h"

namespace dspprobe {

namespace {

// A function-local static, so that registration from other files' static initialisers finds it
// built whatever their order.
std::vector<Command>& commands() {
    static std::vector<Command> list;
    return list;
}

int usage() {
    std::vector<Command> sorted = commands();
    std::sort(sorted.begin(), sorted.end(),
              [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
    std::fputs("Aufruf: dsp-probe BEFEHL [ANGABEN] < ein.f32 > aus.f32\n", stderr);
    for (const Command& command : sorted) std::fprintf(stderr, "  %s\n", command.usage);
    return 2;
}

}  // namespace

RegisterCommand::RegisterCommand(const Command& command) { commands().push_back(command); }

}  // namespace dspprobe

int main(int argc, char** argv) {
    using namespace dspprobe;
    if (argc < 2) return usage();
    for (const Command& command : commands()) {
        if (std::strcmp(command.name, argv[1]) != 0) continue;
        try {
            return command.run(argc - 1, argv + 1);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "dsp-probe %s: %s\n", command.name, error.what());
            return 1;
        }
    }
    std::fprintf(stderr, "dsp-probe: unbekannter Befehl „%s“\n", argv[1]);
    return usage();
}
