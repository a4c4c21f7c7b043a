// The system engines' constructors in the engine factory; see SystemBausteine.h.
#include "NorvKamera/speech/SystemBausteine.h"

#include <memory>
#include <string_view>
#include <utility>

#include "NorvKamera/interpreter/BausteinBauer.h"
#include "NorvKamera/speech/ApertiumDienst.h"
#include "NorvKamera/speech/AppleErkenner.h"
#include "NorvKamera/speech/AppleStimme.h"
#include "NorvKamera/speech/AppleUebersetzer.h"

namespace tessora {

namespace {

using Auftrag = BausteinBauer::Auftrag;
using Ergebnis = BausteinBauer::Ergebnis;

Ergebnis baueErkenner(const Auftrag& auftrag) {
    return std::shared_ptr<Baustein>(AppleErkenner::erstelle(
        auftrag.name, auftrag.definition.art, auftrag.quelle, auftrag.quellLocale));
}

}  // namespace

void registriereSystemBausteine(BausteinBauer& bauer) {
    for (const std::string_view art : {"apple-sprache", "apple-diktat"}) {
        bauer.registriere(Stufe::erkennen, art, baueErkenner);
    }
    // The service reads the installed pairs anew for every status and session, so all
    // translators share one.
    auto dienst = std::make_shared<ApertiumDienst>();
    bauer.registriere(Stufe::uebersetzen, "apple-translation",
                      [dienst = std::move(dienst)](const Auftrag& auftrag) -> Ergebnis {
                          return std::shared_ptr<Baustein>(AppleUebersetzer::erstelle(
                              auftrag.name, auftrag.quelle, auftrag.ziel,
                              auftrag.quellLocale.value_or(auftrag.quelle),
                              auftrag.zielLocale.value_or(auftrag.ziel), auftrag.kennung, dienst));
                      });
    bauer.registriereSystemstimme(
        [](const Auftrag& auftrag) -> Ergebnis {
            // The factory fails without the target language's settings before it gets here.
            auto stimme = AppleStimme::erstelle(auftrag.name, auftrag.sprache.value_or(
                                                                  ZudadavizerKonfig::Sprache{}));
            if (!stimme) return base::unexpected(stimme.error());
            return std::shared_ptr<Baustein>(std::move(*stimme));
        },
        [](const Baustein& baustein) {
            return dynamic_cast<const AppleStimme*>(&baustein) != nullptr;
        });
}

}  // namespace tessora
