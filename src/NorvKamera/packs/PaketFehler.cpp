/*
 * Turns pack errors into text and decides which failures deserve another try. The loader's retry
 * loop asks wiederholbar after each failed attempt, and platzVoll also lets it report a full disk
 * as missing space.
 */
#include "NorvKamera/packs/PaketFehler.h"

#include <cerrno>

#include "base/LogDescribable.h"

namespace tessora {

std::string PaketFehler::description() const {
    switch (art) {
    case Art::zuWenigPlatz:
        return "zu wenig Platz: braucht " + std::to_string(braucht) + " Bytes, frei " +
               std::to_string(frei);
    case Art::pruefsumme:
        return "Prüfsumme falsch: " + text;
    case Art::groesse:
        return "Größe falsch: " + text;
    case Art::http:
        return "HTTP " + std::to_string(zahl);
    case Art::appZuAlt:
        return "braucht App-Build " + std::to_string(zahl);
    case Art::unbekannt:
        return "Paket " + text + " nicht im Verzeichnis";
    case Art::keineBereiche:
        return "Server liefert keine Bereiche";
    }
    // Reached only by a value outside the enumeration, as every enumerator returns above.
    return {};
}

std::string logDescription(const LadeFehler& fehler) {
    return std::visit(
        [](const auto& f) -> std::string {
            using F = std::decay_t<decltype(f)>;
            // The alternatives that remain for the last branch, PaketFehler and Abbruch, both
            // bring logText().
            if constexpr (std::is_same_v<F, base::HttpFailure>) return base::describe(f);
            else if constexpr (std::is_same_v<F, std::error_code>) return base::logDescription(f);
            else return f.logText();
        },
        fehler);
}

bool wiederholbar(const LadeFehler& fehler) {
    if (std::holds_alternative<Abbruch>(fehler)) return false;
    // HTTP 503 gives true; HTTP 404 or a wrong checksum gives false.
    if (const auto* paket = std::get_if<PaketFehler>(&fehler))
        return paket->art == PaketFehler::Art::http &&
               (paket->zahl == 502 || paket->zahl == 503 || paket->zahl == 504);
    return !platzVoll(fehler);
}

bool platzVoll(const LadeFehler& fehler) {
    const auto* datei = std::get_if<std::error_code>(&fehler);
    // An error number has meaning only within its category, so both are compared.
    return datei != nullptr && datei->category() == std::generic_category() &&
           (datei->value() == ENOSPC || datei->value() == EDQUOT);
}

}  // namespace tessora
