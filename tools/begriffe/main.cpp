// tessora-begriffe: term protection, spoken forms, the vocabulary, term-list import and export,
// the calendar's participants and the name-lexicon update from the shell, for development and
// the shell tests. Exit 0 on success, 1 on failure, 2 on a usage error.

#include <cstdlib>

#include "Befehle.h"

namespace tessora::begriffe {
namespace {

constexpr tools::Subcommand befehle[] = {
    {"schuetze",
     "--art A --quelle L --ziel L --begriffe DATEI [--lexikon DATEI] [--woerter DATEI] TEXT",
     "schützt die Begriffe im Text und nennt Text, Marken und Treffer", schuetze},
    {"wiederher", "--marken JSON TEXT", "setzt die Marken im Text zurück", wiederher},
    {"sprechformen", "--begriffe DATEI --sprache L TEXT",
     "setzt die Sprechformen der Begriffe ein", sprechformen},
    {"vokabular", "--begriffe DATEI [--namen N,…] [--sprache L] TEXT",
     "schreibt erkannte Wörter in der Schreibweise der Begriffe", vokabular},
    {"import", "DATEI", "liest eine Begriffsliste und gibt die Begriffe als JSON aus",
     importieren},
    {"export", "DATEI", "gibt die Begriffe einer JSON-Datei als CSV aus", exportieren},
    {"kalender", "[--quelle auto|eds|ics] [--jetzt ISO]",
     "nennt die laufenden Termine und ihre Teilnehmer", kalender},
    {"kalender-eintragen", "DATEI.ics", "trägt die Termine der Datei in den Kalender ein",
     kalenderEintragen},
    {"kalender-ich", "ADRESSE", "legt eine Mail-Identität mit dieser Adresse an", kalenderIch},
    {"lexikon",
     "--quelle URL --ordner DIR --schluessel K [--mitgeliefert DATEI] [--jetzt ISO]",
     "prüft einmal auf eine neue Fassung des Namenslexikons", lexikon},
};

}  // namespace
}  // namespace tessora::begriffe

int main(int argc, char** argv) {
    // Every subcommand logs to stderr, unless the caller chose otherwise.
    ::setenv("TESSORA_LOG", "stderr", 0);
    return tessora::tools::runSubcommand("tessora-begriffe", tessora::begriffe::befehle, argc,
                                         argv);
}
