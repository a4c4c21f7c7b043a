// framing-demo: runs the framing types from the shell. Exit 0 on success, 1 on failure, 2 on
// a usage error; see the table below for the subcommands.

#include <cstdio>
#include <string>
#include <string_view>

#include "FramingDemo.h"

namespace tessora::framingdemo {

namespace {

struct Command {
    std::string_view name;
    std::string_view arguments;
    std::string_view purpose;
    int (*run)(const Arguments&);
};

constexpr Command commands[] = {
    {"crops", "--source BREITExHÖHE --aspect A:B --zoom tight|normal|wide --boxes DATEI",
     "Ausschnitte der automatischen Bildführung, ein Bild alle 1/30 s, als CSV", crops},
    {"format", "TEXT", "liest ein Videoformat wie 1280x720@30 und schreibt es wieder", format},
    {"image",
     "--in BILD --output BREITExHÖHE@BILDER --out PNG [--zoom tight|normal|wide] [--light STÄRKE]\n"
     "        [--exposure EV] [--warmth K] [--tint T] [--contrast F] [--saturation F] "
     "[--sharpness S]",
     "erkennt Gesichter in einem Bild, rahmt, hellt auf und schreibt den Ausschnitt als PNG",
     image},
};

}  // namespace

int badArguments(std::string_view message) {
    std::fprintf(stderr, "framing-demo: %.*s\n", static_cast<int>(message.size()), message.data());
    std::string usage = "Aufruf:\n";
    for (const Command& command : commands) {
        usage += "  framing-demo " + std::string(command.name) + " " + std::string(command.arguments) +
                 "\n      " + std::string(command.purpose) + "\n";
    }
    std::fputs(usage.c_str(), stderr);
    return 2;
}

int fail(std::string_view message) {
    std::fprintf(stderr, "framing-demo: %.*s\n", static_cast<int>(message.size()), message.data());
    return 1;
}

}  // namespace tessora::framingdemo

int main(int argc, char** argv) {
    using namespace tessora::framingdemo;
    if (argc < 2) return badArguments("Unterbefehl fehlt");
    const std::string_view name = argv[1];
    for (const Command& command : commands) {
        if (command.name == name) return command.run(Arguments(argv + 2, argv + argc));
    }
    return badArguments("unbekannter Unterbefehl »" + std::string(name) + "«");
}
