// camctl: the cameras the app sees, from the shell. Exit 0 on success, 1 on failure, 2 on a
// usage error; see the table below for the subcommands. TESSORA_CAMERA adds made-up cameras.

#include <cstdlib>

#include "CamCtl.h"

namespace tessora::camctl {

namespace {

constexpr tools::Subcommand commands[] = {
    {"list", "",
     "eine Kamera je Zeile: Kennung, Name, extern oder intern, Formate (Tabulator dazwischen)",
     list},
    {"run",
     "--camera KENNUNG --output BxH@F [--framing auto:normal|off|manual:Z,X,Y] [--light S] "
     "[--privacy live|frozen|away|black] [--backdrop B.json [--folder ORDNER] [--ai]] [--mask M.json] [--transkript-schild] --seconds N "
     "--png ORDNER --every K [--stats DATEI]",
     "die Kamera N Sekunden durch die Bildverarbeitung, mit --backdrop vor diesem Hintergrund "
     "(Bilddateien aus --folder, sonst dem Arbeitsordner; --ai: als KI-Bild markiert), mit "
     "--mask unter dieser Maske, mit --transkript-schild mit dem Transkript-Schild: jedes "
     "K-te Ausgabebild als PNG, mit --stats jede Statistik als JSON-Zeile",
     run},
};

}  // namespace

}  // namespace tessora::camctl

int main(int argc, char** argv) {
    using namespace tessora::camctl;
    // a shell tool's log belongs beside its output, unless the caller chose otherwise
    setenv("TESSORA_LOG", "stderr", 0);
    return tessora::tools::runSubcommand("camctl", commands, argc, argv);
}
