// systemsprache-probe sprich: one text spoken by the system voice, made as the interpreter's
// factory makes it (AppleStimme over the read-aloud), into a 48 kHz mono WAV file; prints the
// voice's kennung, the spoken duration, the time to the first audio and the total time.
// Thread: main (the read-aloud waits here for the synthesiser's queue).

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "../kanal-probe/WavDatei.h"
#include "Ausgabe.h"
#include "Befehle.h"
#include "NorvKamera/speech/AppleStimme.h"

namespace tessora::systemsprache {

int sprich(const tools::Arguments& argumente) {
    if (argumente.size() < 2) return tools::badArguments("sprich: TEXT und AUS.wav fehlen");
    const tools::Arguments optionen(argumente.begin(), argumente.end() - 2);
    std::map<std::string, std::string> werte{{"--stimme", ""}, {"--locale", ""}, {"--tempo", "1"}};
    if (const int fehler = tools::readOptions("sprich", optionen, werte, {"--stimme"}))
        return fehler;
    const auto tempo = tools::readNumber<double>(werte["--tempo"]);
    if (!tempo || *tempo <= 0) return tools::badArguments("--tempo braucht eine positive Zahl");
    const std::string& text = argumente[argumente.size() - 2];
    const std::string& aus = argumente.back();

    ZudadavizerKonfig::Sprache sprache;
    sprache.stimme = werte["--stimme"];
    if (!werte["--locale"].empty()) sprache.locale = werte["--locale"];
    auto stimme = AppleStimme::erstelle("systemstimme", std::move(sprache));
    if (!stimme) return tools::fail(stimme.error().errorDescription());
    const std::optional<SprechErgebnis> ergebnis = (*stimme)->sprich(text, *tempo);
    if (!ergebnis) return tools::fail((*stimme)->kennung() + ": keine Antwort der Sprachausgabe");
    if (const auto fehler = kanalprobe::schreibeWav(aus, ergebnis->proben, 48000))
        return tools::fail(*fehler);
    const bool geschrieben = zeile({{"kennung", (*stimme)->kennung()},
                                    {"dauerS", ergebnis->dauerS},
                                    {"ersteMs", ergebnis->ersteMs},
                                    {"gesamtMs", ergebnis->gesamtMs}});
    return geschrieben ? 0 : 1;
}

}  // namespace tessora::systemsprache
