#pragma once
// The speech block on an espeak-ng voice: speaks translations through one Vorleser bound to the
// target language's voice (or that language's system voice when the configured one is not
// installed) at the rate the language's settings give for the tempo.
// Thread: sprich on the direction's speech queues, waiting there for the read-aloud; it takes
// no lock and does not look at the state. starte and stoppe follow the engine base.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "NorvKamera/interpreter/VorlesenBaustein.h"
#include "NorvKamera/interpreter/ZudadavizerFehler.h"
#include "NorvKamera/interpreter/ZudadavizerKonfig.h"
#include "NorvKamera/speech/AppleBaustein.h"
#include "NorvKamera/speech/Vorleser.h"
#include "base/Expected.h"

namespace tessora {

class AppleStimme final : public AppleBaustein<VorlesenBaustein> {
    struct Schluessel {};

public:
    // Fails with "Stimme <stimme> fehlt (Paket espeak-ng-data)" when neither the voice nor,
    // with a locale set, a voice for that locale is installed.
    static base::Expected<std::shared_ptr<AppleStimme>, ZudadavizerFehler> erstelle(
        std::string name, ZudadavizerKonfig::Sprache sprache);

    AppleStimme(Schluessel, std::string name, Vorleser vorleser,
                ZudadavizerKonfig::Sprache sprache);

    // startet becomes bereit at once, reported on the calling thread; otherwise nothing.
    base::Expected<void, ZudadavizerFehler> starte() override;
    std::optional<SprechErgebnis> sprich(const std::string& text, double tempo) override;

    // "1.0" for exactly 1, else the tempo with two decimals and a point whatever the locale.
    static std::string tempoSchluessel(double tempo);
    // The rate stored under the tempo's key, else 0.5.
    static float rate(const std::map<std::string, double>& raten, double tempo);

private:
    Vorleser vorleser;
    ZudadavizerKonfig::Sprache sprache;
};

}  // namespace tessora
