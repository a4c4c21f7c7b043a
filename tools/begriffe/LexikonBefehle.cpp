// lexikon: one check of the name-lexicon updater against a given source, folder and key, as the
// running program makes it while an interpreter runs. The outcome goes to stdout, the updater's
// log lines to stderr.

#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "Befehle.h"
#include "base/HostClock.h"
#include "NorvKamera/core/AppVersion.h"
#include "NorvKamera/packs/PaketQuelle.h"
#include "NorvKamera/packs/URLSessionPaketTransport.h"
#include "NorvKamera/terms/Namenslexikon.h"
#include "NorvKamera/transcript/SatzProtokoll.h"

namespace tessora::begriffe {

int lexikon(const tools::Arguments& arguments) {
    std::map<std::string, std::string> options{
        {"--quelle", ""}, {"--ordner", ""}, {"--schluessel", ""}, {"--mitgeliefert", ""}, {"--jetzt", ""}};
    if (const int status = tools::readOptions("lexikon", arguments, options,
                                              {"--quelle", "--ordner", "--schluessel"}))
        return status;

    const auto quelle = paketQuelle(options["--quelle"]);
    if (!quelle) return tools::badArguments("--quelle: keine http- oder https-Adresse");
    Namenslexikon::Teile teile;
    teile.ordner = options["--ordner"];
    teile.quelle = [basis = *quelle] { return basis; };
    teile.transport = std::make_shared<URLSessionPaketTransport>();
    // Several trusted keys may be given, separated by commas.
    std::istringstream schluessel(options["--schluessel"]);
    for (std::string text; std::getline(schluessel, text, ',');) teile.schluessel.push_back(text);
    teile.appBuild = appBuildNumber();
    if (!options["--mitgeliefert"].empty()) teile.mitgeliefert = options["--mitgeliefert"];
    if (!options["--jetzt"].empty()) {
        const auto jetzt = SatzProtokoll::leseIsoZeit(options["--jetzt"]);
        if (!jetzt) return tools::badArguments("--jetzt: erwartet 2026-03-02T10:45:00Z");
        teile.jetzt = [zeit = *jetzt] { return zeit; };
    } else {
        teile.jetzt = [] { return base::HostClock::wallTime(); };
    }

    Namenslexikon updater(std::move(teile));
    const Namenslexikon::Ergebnis ergebnis = updater.pruefe(true);
    std::cout << ergebnis.beschreibung() << '\n';
    using Art = Namenslexikon::Ergebnis::Art;
    const bool fehler = ergebnis.art == Art::abgelehnt || ergebnis.art == Art::fehlgeschlagen ||
                        ergebnis.art == Art::keinNetz;
    return fehler ? 1 : 0;
}

}  // namespace tessora::begriffe
