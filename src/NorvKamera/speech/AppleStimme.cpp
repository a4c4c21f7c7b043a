/*
 * Wraps one espeak-ng voice as a speech block. `erstelle` finds the voice first, so a block exists
 * only with one; `sprich` then turns the tempo into a rate through `rate` and hands the text to
 * the `Vorleser`.
 */
#include "NorvKamera/speech/AppleStimme.h"

#include "NorvKamera/interpreter/Quantil.h"

namespace tessora {

namespace {

std::string kennungFuer(const Sprachsynthese::Stimme& stimme) {
    return "Systemstimme " + stimme.name + " (" + stimme.sprache + ")";
}

}  // namespace

base::Expected<std::shared_ptr<AppleStimme>, ZudadavizerFehler> AppleStimme::erstelle(
    std::string name, ZudadavizerKonfig::Sprache sprache) {
    std::optional<Vorleser> vorleser = Vorleser::erstelle(sprache.stimme, sprache.locale);
    if (!vorleser) {
        return base::unexpected(ZudadavizerFehler::baustein(
            "Stimme " + sprache.stimme + " fehlt (Paket espeak-ng-data)"));
    }
    return std::make_shared<AppleStimme>(Schluessel{}, std::move(name), std::move(*vorleser),
                                         std::move(sprache));
}

// The base is initialised before the members, so `kennungFuer` reads the parameter `vorleser`
// before the member takes it by move.
AppleStimme::AppleStimme(Schluessel, std::string name, Vorleser vorleser,
                         ZudadavizerKonfig::Sprache sprache)
    : AppleBaustein<VorlesenBaustein>(std::move(name), kennungFuer(vorleser.stimme())),
      vorleser(std::move(vorleser)),
      sprache(std::move(sprache)) {}

base::Expected<void, ZudadavizerFehler> AppleStimme::starte() {
    // Only `startet` moves on to `bereit`; a start after a stop or a failure leaves the state
    // alone.
    if (zustand().fall == BausteinZustand::Fall::startet) setzeZustand(BausteinZustand::bereit());
    return {};
}

std::optional<SprechErgebnis> AppleStimme::sprich(const std::string& text, double tempo) {
    return vorleser.sprich(text, rate(sprache.raten, tempo));
}

std::string AppleStimme::tempoSchluessel(double tempo) {
    // Two decimals would give "1.00" here, which is a different map key from "1.0".
    if (tempo == 1.0) return "1.0";
    return zahlText(2, tempo);
}

float AppleStimme::rate(const std::map<std::string, double>& raten, double tempo) {
    const auto eintrag = raten.find(tempoSchluessel(tempo));
    if (eintrag == raten.end()) return 0.5F;
    return static_cast<float>(eintrag->second);
}

}  // namespace tessora
