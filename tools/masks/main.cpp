// tessora-masks: the mask pictures, the renderer and the sign and mask drawings from the shell,
// for development, goldens and reviewers. Exit 0 on success, 1 on failure, 2 on a usage error.

#include <string>
#include <vector>

#include "Commands.h"
#include "MaskTool.h"

namespace tessora::masktool {

namespace {

// The drawing commands parse their own argv, with their name first.
template <int (*run)(int, char**)>
int withArgv(const tools::Arguments& arguments) {
    std::vector<std::string> words{"tessora-masks"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return run(static_cast<int>(words.size()), argv.data());
}

constexpr tools::Subcommand commands[] = {
    {"placeholder", "-o AUS.png", "schreibt das eingebaute Bild der Bildfüllung als PNG",
     placeholder},
    {"apply", "--in BILD --mask M.json --size BxH [--bake-dir ORDNER] -o AUS.png",
     "legt die Maske wie die Bildkette über das auf BxH skalierte Bild (Ränder, Flächen, Pinsel, "
     "dann die Bildform); mit --bake-dir auch die gebackenen Ebenen als PNG",
     apply},
    {"sign",
     "--symbol S --title T [--detail D] --minutes N --at HH:MM --background "
     "blurred|color:r,g,b|image:DATEI --camera BILD --size BxH -o AUS.png",
     "zeichnet ein Abwesenheitsschild wie die Bildkette und nennt jede Zeile mit Rolle und Größe",
     withArgv<runSign>},
    {"overlay", "--mask M.json --size BxH [--under] [--image BILD] -o AUS.png",
     "zeichnet die Maske als Ebene über dem Bild wie die Maskenansichten", withArgv<runOverlay>},
    {"preview",
     "--mask M.json --source BxH --crop x,y,b,h --width N [--image BILD] -o AUS.png",
     "zeichnet die Vorschau der Maske mit Ausschnitt wie der Maskenbereich",
     withArgv<runPreview>},
};

}  // namespace

}  // namespace tessora::masktool

int main(int argc, char** argv) {
    using namespace tessora::masktool;
    return tessora::tools::runSubcommand("tessora-masks", commands, argc, argv);
}
