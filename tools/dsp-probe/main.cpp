// dsp-probe: runs the audio building blocks on raw little-endian float32 mono from stdin to
// stdout, for checks against outside references (sox converts to and from WAV).
// Exit 0 on success, 1 when a parameter or the input is refused, 2 on a usage error.

#include <cstdio>
#include <exception>

#include "Commands.h"

namespace dspprobe {

namespace {

constexpr tessora::tools::Subcommand commands[] = {
    {"declick", "--rate HZ [--fade] [--events]", "Ereignisse als JSON-Zeilen auf stderr", declick},
    {"delay", "--ms MS", "Verzögerung bei 48000 Hz, höchstens 200 ms", delay},
    {"mix", "--voice DATEI --voice-at S [--werte JSON] [--without-original]",
     "480er-Blöcke zu 48 kHz", mix},
    {"polyphase", "--from HZ --to HZ", "Umtastung des Entknackers", polyphase},
    {"resample", "--from HZ --to HZ [--block N] [--sections]", "Blöcke bis 1024 (Vorgabe 1024)",
     resample},
};

}  // namespace

}  // namespace dspprobe

int main(int argc, char** argv) {
    try {
        return tessora::tools::runSubcommand("dsp-probe", dspprobe::commands, argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "dsp-probe %s: %s\n", argv[1], error.what());
        return 1;
    }
}
