// camctl: the cameras the app sees, from the shell. Exit 0 on success, 1 on failure, 2 on a
// usage error; see the table below for the subcommands. TESSORA_CAMERA adds made-up cameras.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "CamCtl.h"

namespace tessora::camctl {

namespace {

struct Command {
    std::string_view name;
    std::string_view arguments;
    std::string_view purpose;
    int (*run)(const Arguments&);
};

constexpr Command commands[] = {
    {"list", "",
     "eine Kamera je Zeile: Kennung, Name, extern oder intern, Formate (Tabulator dazwischen)",
     list},
    {"run",
     "--camera KENNUNG --output BxH@F [--framing auto:normal|off|manual:Z,X,Y] [--light S] "
     "[--privacy live|frozen|away|black] --seconds N --png ORDNER --every K --stats DATEI",
     "die Kamera N Sekunden durch die Bildverarbeitung: jedes K-te Ausgabebild als PNG, jede "
     "Statistik als JSON-Zeile",
     run},
};

}  // namespace

int badArguments(std::string_view message) {
    std::fprintf(stderr, "camctl: %.*s\n", static_cast<int>(message.size()), message.data());
    std::string usage = "Aufruf:\n";
    for (const Command& command : commands) {
        usage += "  camctl " + std::string(command.name);
        if (!command.arguments.empty()) usage += " " + std::string(command.arguments);
        usage += "\n      " + std::string(command.purpose) + "\n";
    }
    std::fputs(usage.c_str(), stderr);
    return 2;
}

int fail(std::string_view message) {
    std::fprintf(stderr, "camctl: %.*s\n", static_cast<int>(message.size()), message.data());
    return 1;
}

}  // namespace tessora::camctl

int main(int argc, char** argv) {
    using namespace tessora::camctl;
    // a shell tool's log belongs beside its output, unless the caller chose otherwise
    setenv("TESSORA_LOG", "stderr", 0);
    if (argc < 2) return badArguments("Unterbefehl fehlt");
    const std::string_view name = argv[1];
    for (const Command& command : commands) {
        if (command.name == name) return command.run(Arguments(argv + 2, argv + argc));
    }
    return badArguments("unbekannter Unterbefehl »" + std::string(name) + "«");
}
