/*
 * Registers one builder per stage with the factory. Recognition and reading aloud first get a
 * process from prozessFuer and then wrap it in their block, while translation leaves both steps to
 * its own erstelle. On each path the text logging flag is set after a successful build and before
 * the block is handed out, so it already holds when the helper's first output arrives.
 */
#include "NorvKamera/interpreter/HelferBausteine.h"

#include <memory>
#include <utility>

#include "NorvKamera/interpreter/BausteinBauer.h"
#include "NorvKamera/interpreter/HelferErkenner.h"
#include "NorvKamera/interpreter/HelferStimme.h"
#include "NorvKamera/interpreter/HelferUebersetzer.h"

namespace tessora {

namespace {

using Auftrag = BausteinBauer::Auftrag;
using Ergebnis = BausteinBauer::Ergebnis;

template <class Block>
base::Expected<typename Block::Prozess, ZudadavizerFehler> prozessFuer(const Auftrag& auftrag) {
    // The order must carry helferOrte, since it is dereferenced here. The limits are left at the
    // defaults of Grenzen.
    auto prozess = Block::baueProzess(auftrag.prozessName, auftrag.definition, auftrag.quelle,
                                      auftrag.ziel, auftrag.fuerVergleich, *auftrag.helferOrte);
    // On failure there is no process to tell, and the error goes back unchanged for the caller to
    // pass on.
    if (prozess) (*prozess)->setzeTexteLoggen(auftrag.texteLoggen);
    return prozess;
}

}  // namespace

void registriereHelferBausteine(BausteinBauer& bauer) {
    bauer.registriere(Stufe::erkennen, "helfer", [](const Auftrag& auftrag) -> Ergebnis {
        auto prozess = prozessFuer<HelferErkenner>(auftrag);
        if (!prozess) return base::unexpected(prozess.error());
        return std::shared_ptr<Baustein>(
            std::make_shared<HelferErkenner>(auftrag.name, std::move(*prozess)));
    });
    bauer.registriere(Stufe::uebersetzen, "helfer", [](const Auftrag& auftrag) -> Ergebnis {
        // erstelle makes the process itself, so the logging flag can only be set afterwards,
        // through the finished block's prozess().
        auto uebersetzer = HelferUebersetzer::erstelle(auftrag.name, auftrag.definition,
                                                       auftrag.quelle, auftrag.ziel,
                                                       auftrag.fuerVergleich, *auftrag.helferOrte);
        if (!uebersetzer) return base::unexpected(uebersetzer.error());
        (*uebersetzer)->prozess()->setzeTexteLoggen(auftrag.texteLoggen);
        return std::shared_ptr<Baustein>(std::move(*uebersetzer));
    });
    bauer.registriere(Stufe::vorlesen, "helfer", [](const Auftrag& auftrag) -> Ergebnis {
        auto prozess = prozessFuer<HelferStimme>(auftrag);
        if (!prozess) return base::unexpected(prozess.error());
        return std::shared_ptr<Baustein>(std::make_shared<HelferStimme>(
            auftrag.name, std::move(*prozess), auftrag.ziel, auftrag.helferStimme,
            auftrag.grundtempo));
    });
}

}  // namespace tessora
