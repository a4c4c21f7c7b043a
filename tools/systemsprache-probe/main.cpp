// systemsprache-probe: the system's own speech engines (pocketsphinx recognition, Apertium
// translation, espeak-ng voices) and the voice samples, built as the program builds them, from
// the shell. Exit 0 on success, 1 with the failure text, 2 on a usage error.

#include <cstdlib>

#include "Befehle.h"

namespace tessora::systemsprache {

namespace {

constexpr tools::Subcommand befehle[] = {
    {"stimmen", "[SPRACHE]", "die installierten espeak-ng-Stimmen", stimmen},
    {"modelle", "", "die installierten pocketsphinx-Modelle", modelle},
    {"katalog", "", "die Stimmen des Katalogs, eine JSON-Zeile je Stimme", katalog},
    {"bereit", "LOCALE [QUELLE ZIEL]", "die Bereitschaft von Erkennung und Übersetzung", bereit},
    {"sprich", "--stimme ID [--locale L] [--tempo T] TEXT AUS.wav",
     "spricht den Text in eine WAV-Datei (48 kHz mono)", sprich},
    {"erkenne", "[--art A] [--schnell] LOCALE EIN.wav",
     "erkennt eine WAV-Datei im Echtzeittakt, jede Erkennung als JSON-Zeile", erkenne},
    {"uebersetze", "[--ganz] QUELLE ZIEL TEXT", "übersetzt einen erkannten Satz", uebersetze},
    {"probe", "SPRACHE KENNUNG", "spielt die Stimmprobe einer Katalogstimme bis zum Ende", probe},
};

}  // namespace

}  // namespace tessora::systemsprache

int main(int argc, char** argv) {
    // a shell tool's log belongs beside its output, unless the caller chose otherwise
    setenv("TESSORA_LOG", "stderr", 0);
    return tessora::tools::runSubcommand("systemsprache-probe", tessora::systemsprache::befehle,
                                         argc, argv);
}
