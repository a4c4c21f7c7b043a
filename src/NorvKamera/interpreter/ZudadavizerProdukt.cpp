#include "NorvKamera/interpreter/ZudadavizerProdukt.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "NorvKamera/interpreter/Programmordner.h"
#include "NorvKamera/speech/Stimmenkatalog.h"
#include "NorvKamera/packs/Sprachpakete.h"

namespace tessora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view helferMarke = "{helfer}";
constexpr std::string_view paketMarke = "{paket:";

bool istAusfuehrbar(const fs::path& pfad) {
    std::error_code fehler;
    return fs::is_regular_file(pfad, fehler) && ::access(pfad.c_str(), X_OK) == 0;
}

}  // namespace

double ZudadavizerProdukt::pegelRegel(double db) {
    if (db <= UebersetzenWahl::stummDB) return -96;
    return std::min(db, 0.0);
}

std::string ZudadavizerProdukt::ersetzePlatzhalter(std::string_view text, const fs::path& helfer,
                                                   const PaketOrdner& paketOrdner) {
    std::string ergebnis(text);
    const std::string helferPfad = helfer.string();
    for (std::size_t stelle = ergebnis.find(helferMarke); stelle != std::string::npos;
         stelle = ergebnis.find(helferMarke, stelle + helferPfad.size()))
        ergebnis.replace(stelle, helferMarke.size(), helferPfad);

    std::size_t ab = 0;
    for (;;) {
        const std::size_t anfang = ergebnis.find(paketMarke, ab);
        if (anfang == std::string::npos) break;
        const std::size_t ende = ergebnis.find('}', anfang + paketMarke.size());
        if (ende == std::string::npos) break;
        const std::string id =
            ergebnis.substr(anfang + paketMarke.size(), ende - anfang - paketMarke.size());
        const std::optional<fs::path> ordner = paketOrdner ? paketOrdner(id) : std::nullopt;
        const std::string pfad = ordner ? ordner->string() : std::string(nichtInstalliert) + id;
        ergebnis.replace(anfang, ende + 1 - anfang, pfad);
        ab = anfang + pfad.size();
    }
    return ergebnis;
}

base::Expected<ZudadavizerKonfig, ZudadavizerProdukt::BauFehler> ZudadavizerProdukt::baueKonfig(
    const Paketverzeichnis& verzeichnis, const ZudadavizerEinstellungen& einstellungen,
    const PaketOrdner& paketOrdner, const fs::path& helfer, const std::string& kennzeichenPfad) {
    if (!verzeichnis.zudadavizer.is_object()) return base::unexpected(BauFehler(Fehler::verzeichnis));
    JSONWert objekt = ersetzeTexte(verzeichnis.zudadavizer, [&](const std::string& text) {
        return ersetzePlatzhalter(text, helfer, paketOrdner);
    });
    if (!objekt.is_object()) return base::unexpected(BauFehler(Fehler::verzeichnis));

    const UebersetzenWahl& wahl = einstellungen.wahl;
    const std::string paar = wahl.fremd + "-" + wahl.eigen;
    std::string sprechen = "aus";
    for (const Sprachpakete::GewollteRichtung& richtung : Sprachpakete::richtungenVon(wahl))
        if (!richtung.hoeren) sprechen = richtung.schluessel();

    objekt["fassung"] = 2;
    objekt["paar"] = paar;
    objekt["hoeren"] = wahl.hoerenUebersetzt && wahl.fremd != wahl.eigen ? paar : "aus";
    objekt["sprechen"] = sprechen;
    objekt["kennzeichen"] = kennzeichenPfad;
    // Removal markers keep a built-in entry out of the stored list; they name no program.
    JSONWert quelle = JSONWert::array();
    for (const std::string& programm : einstellungen.programme)
        if (!programm.starts_with(ZudadavizerEinstellungen::entfernMarke)) quelle.push_back(programm);
    objekt["quelle"] = std::move(quelle);
    objekt["original"] = "voiceover";
    objekt["original_db"] = pegelRegel(wahl.andereDB.db());
    objekt["eigene_stimme_db"] = pegelRegel(wahl.meineStimmeDB.db());
    objekt["untertitel"] = wahl.untertitel;
    objekt["kennzeichen_ecke"] = std::string(rawValue(wahl.kennzeichenEcke));
    objekt["texte_loggen"] = false;
    objekt.erase("satzprotokoll");

    // The interpreter speaks through the speech helper only.
    if (auto weichen = objekt.find("weichen"); weichen != objekt.end() && weichen->is_object()) {
        for (auto& [name, weiche] : weichen->items()) {
            if (!weiche.is_object()) continue;
            const auto vorlesen = weiche.find("vorlesen");
            if (vorlesen == weiche.end() || !vorlesen->is_array()) continue;
            JSONWert behalten = JSONWert::array();
            for (const JSONWert& eintrag : *vorlesen)
                if (!(eintrag.is_string() && eintrag.get_ref<const std::string&>() == "apple-stimme"))
                    behalten.push_back(eintrag);
            *vorlesen = std::move(behalten);
        }
    }
    if (auto sprachen = objekt.find("sprachen"); sprachen != objekt.end() && sprachen->is_object()) {
        for (auto& [sprache, eintrag] : sprachen->items()) {
            if (!eintrag.is_object()) continue;
            const auto gewaehlt = wahl.stimmen.find(sprache);
            const std::optional<std::string_view> kennung =
                gewaehlt != wahl.stimmen.end() ? std::optional<std::string_view>(gewaehlt->second)
                                               : std::nullopt;
            if (const auto stimme = Stimmenkatalog::stimme(sprache, kennung)) {
                eintrag["helfer_stimme"] = std::string(stimme->kennung);
                eintrag["grundtempo"] = stimme->grundtempo;
            }
        }
    }

    auto konfig = decodeZudadavizerKonfig(objekt);
    if (!konfig) return base::unexpected(BauFehler(konfig.error()));
    return std::move(konfig).value();
}

std::string ZudadavizerProdukt::gedruckt(const BauFehler& fehler) {
    if (std::holds_alternative<Fehler>(fehler)) return "verzeichnis";
    return std::get<ZudadavizerFehler>(fehler).errorDescription();
}

std::optional<fs::path> ZudadavizerProdukt::paketOrdnerIn(const fs::path& ablage,
                                                          std::string_view id) {
    if (!kennungGueltig(id)) return std::nullopt;
    return ablage / std::string(id);
}

std::string ZudadavizerProdukt::kennzeichenPfad() {
    const fs::path pfad =
        (programmOrdner() / ".." / "share" / "tessora" / "LABEL_AI_black.png").lexically_normal();
    std::error_code fehler;
    return fs::is_regular_file(pfad, fehler) ? pfad.string() : std::string();
}

std::vector<std::string> ZudadavizerProdukt::fehlendeHelfer(const ZudadavizerKonfig& konfig) {
    std::vector<std::string> fehlt;
    for (const SprachRichtung& richtung : konfig.richtungsPaare()) {
        for (Stufe stufe : alleStufen) {
            const std::vector<std::string> namen =
                konfig.bausteinNamen(stufe, richtung.quelle, richtung.ziel);
            if (namen.empty()) continue;
            const auto baustein = konfig.bausteine.find(namen.front());
            if (baustein == konfig.bausteine.end() || baustein->second.art != "helfer" ||
                !baustein->second.programm)
                continue;
            const fs::path programm(*baustein->second.programm);
            if (istAusfuehrbar(programm)) continue;
            const std::string name = programm.filename().string();
            if (std::find(fehlt.begin(), fehlt.end(), name) == fehlt.end()) fehlt.push_back(name);
        }
    }
    return fehlt;
}

}  // namespace tessora
