// teilen-probe: the sharing core from the shell: the key exchange and channel keys in hex, Opus
// segments on raw float32 (stdin to stdout), listen codes, one relay connection, a real host, a
// real listener and a bare listener socket. Logs go to stderr. Exit 0 on success, 1 when the input
// is refused, 2 on a usage error.

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "Befehle.h"

namespace {

constexpr tessora::tools::Subcommand befehle[] = {
    {"cpace", "--prs H --ci H --sid H --ya H --yb H [--ada H] [--adb H]",
     "g, Ya, Yb, K und ISK in Hex", teilenprobe::cpace},
    {"schluessel", "--isk H --sid H --richtung 'm>a'|'a>m'", "Kanalschlüssel in Hex", teilenprobe::schluessel},
    {"opus", "[--stueck-ms N] [--ogg DATEI]", "float32 mono 48 kHz von stdin, dekodiert nach stdout",
     teilenprobe::opus},
    {"code", "--text T", "Anzeigeform des Codes oder Exit 1", teilenprobe::code},
    {"verbinde", "--adresse URL [--endgueltig 4429,1009] [--ca PEM]",
     "eine Relay-Verbindung mit ihren Rückmeldungen", teilenprobe::verbinde},
    {"anbieter", "--basis URL --name N [--paar de en] --saetze DATEI.json [--gesendet DATEI.wav] [--pakete DATEI]",
     "ein Anbieter; liest 'satz <i>' und 'beende' von stdin", teilenprobe::anbieter},
    {"hoeren", "--basis URL --code CODE [--stimme DATEI.wav] [--zeilen DATEI.jsonl] [--wiedergabe] [--geheimnisse DATEI]",
     "ein Mithörer mit Stand-Zeilen, Ton nach WAV oder Wiedergabe", teilenprobe::hoeren},
    {"roh", "--basis URL --raum R --hex HEX...", "nackte Mithörer-Verbindung: sendet Rahmen, zeigt Antworten",
     teilenprobe::roh},
};

}  // namespace

int main(int argc, char** argv) {
    // The probe's log is its stderr, also where a journal runs.
    setenv("TESSORA_LOG", "stderr", 1);
    try {
        return tessora::tools::runSubcommand("teilen-probe", befehle, argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "teilen-probe: %s\n", error.what());
        return 1;
    }
}
