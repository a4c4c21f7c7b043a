// TessoraKI: the application's image helper, one command per process.
//   TessoraKI status <ordner>
//   TessoraKI laden <ordner>
//   TessoraKI erzeugen <ordner> <ausgabe.png> <breite> <höhe> <seed>   (the prompt on stdin)
// Status lines "TSKI {…}" on stdout; exit 0, 1 after a failed line, 2 when the parent is gone.

#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "TessoraKI/Befehle.h"
#include "TessoraKI/ErsatzBildPaket.h"
#include "TessoraKI/Watchdog.h"

int main(int argc, char** argv) {
    const pid_t parent = getppid();
    ::signal(SIGPIPE, SIG_IGN);
    tessora::ki::startWatchdog(parent);
    tessora::ki::ErsatzBildPaket paket;
    tessora::ki::Umgebung umgebung{
        paket,
        [] { return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()); },
        tessora::ki::realDownloadServices};
    return tessora::ki::fuehreAus(std::vector<std::string>(argv + 1, argv + argc), umgebung);
}
