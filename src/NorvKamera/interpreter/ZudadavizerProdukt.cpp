/*
 * Builds a run's configuration as JSON first and decodes it once at the end, so wrongly shaped
 * catalogue parts mostly pass through untouched until the decoder sees them. baueKonfig expands
 * the placeholders in a copy of the catalogue object, writes the user's choices over it, and lets
 * the helpers change the switch, block and language tables in place. The order matters: directions
 * that keep the system voice copy their speech list before that voice is removed from "standard",
 * and language entries are added before voices are filled in. fehlendeHelfer then works on the
 * decoded result.
 */
#include "NorvKamera/interpreter/ZudadavizerProdukt.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <set>
#include <system_error>

#include "NorvKamera/interpreter/Programmordner.h"
#include "NorvKamera/interpreter/SprachRichtung.h"
#include "NorvKamera/interpreter/Stufe.h"
#include "NorvKamera/speech/Stimmenkatalog.h"
#include "NorvKamera/packs/Sprachpakete.h"

namespace tessora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view helferMarke = "{helfer}";
constexpr std::string_view paketMarke = "{paket:";

// The regular-file test is needed because a directory can also pass the X_OK check. With the error
// code, a missing or unreadable path gives false instead of an exception.
bool istAusfuehrbar(const fs::path& pfad) {
    std::error_code fehler;
    return fs::is_regular_file(pfad, fehler) && ::access(pfad.c_str(), X_OK) == 0;
}

// Serves both as the engine kind in systemBloecke and as the block name that baueKonfig removes
// from speech lists. A voice block added by the system road is listed as "system-stimme", so that
// removal does not touch it.
constexpr std::string_view systemstimme = "apple-stimme";

// The system engine of each stage and the name the system road gives its block.
struct SystemBlock {
    Stufe stufe;
    std::string_view art;
    std::string_view name;
};
constexpr std::array<SystemBlock, 3> systemBloecke{{
    {Stufe::erkennen, "apple-sprache", ZudadavizerProdukt::systemErkennung},
    {Stufe::uebersetzen, "apple-translation", ZudadavizerProdukt::systemUebersetzung},
    {Stufe::vorlesen, systemstimme, ZudadavizerProdukt::systemStimme},
}};

// Anything but an array contains nothing, and entries that are not text are passed over, so odd
// catalogue data cannot throw here.
bool enthaelt(const JSONWert& liste, std::string_view text) {
    if (!liste.is_array()) return false;
    return std::any_of(liste.begin(), liste.end(), [&](const JSONWert& eintrag) {
        return eintrag.is_string() && eintrag.get_ref<const std::string&>() == text;
    });
}

// Whether the block `name` of the catalogue is of that art and, by its own lists, serves the
// direction: the recogniser the source language, the others the target, and the pair.
bool dientSystemisch(const JSONWert& bausteine, const std::string& name, const SystemBlock& block,
                     const SprachRichtung& richtung) {
    // Applies the rules of Baustein::passt to undecoded JSON. An absent or null limit means no
    // limit; a limit of the wrong type counts as not serving the direction.
    const auto eintrag = bausteine.find(name);
    if (eintrag == bausteine.end() || !eintrag->is_object()) return false;
    const auto art = eintrag->find("art");
    if (art == eintrag->end() || !art->is_string() || art->get_ref<const std::string&>() != block.art)
        return false;
    const std::string& sprache = block.stufe == Stufe::erkennen ? richtung.quelle : richtung.ziel;
    if (const auto sprachen = eintrag->find("sprachen");
        sprachen != eintrag->end() && !sprachen->is_null() && !enthaelt(*sprachen, sprache))
        return false;
    const auto richtungen = eintrag->find("richtungen");
    return richtungen == eintrag->end() || richtungen->is_null() ||
           (richtungen->is_object() && richtungen->contains(richtung.quelle + "-" + richtung.ziel));
}

// The member `name` of `objekt` as an object, made so when it is absent; none when the catalogue
// holds something else there (the decoder then names it).
JSONWert* objektIn(JSONWert& objekt, const std::string& name) {
    // operator[] adds a null member when the name is absent, and that null is then made an object.
    // The new empty object stays in the catalogue copy even if the caller adds nothing to it.
    // `objekt` itself must be an object or null, since operator[] with a text key throws on other
    // types.
    JSONWert& wert = objekt[name];
    if (wert.is_null()) wert = JSONWert::object();
    return wert.is_object() ? &wert : nullptr;
}

// The speech list of a running direction: when its target language keeps the system voice and
// the direction reads the "standard" list, it gets a copy of that list of its own, so that
// taking the system voice out of "standard" leaves it in this direction.
void eigeneSprechListe(JSONWert& weichen, const SprachRichtung& richtung) {
    // Must run before baueKonfig strips the system voice, or the copy would already lack it. An
    // own list that is set, even an empty one, is kept; a null one counts as absent. Without a
    // usable "standard" list no entry is created.
    const std::string schluessel = richtung.quelle + "-" + richtung.ziel;
    const auto standard = weichen.find("standard");
    if (standard == weichen.end() || !standard->is_object()) return;
    const auto liste = standard->find("vorlesen");
    if (liste == standard->end() || !liste->is_array()) return;
    JSONWert* eigene = objektIn(weichen, schluessel);
    if (eigene == nullptr || (eigene->contains("vorlesen") && !(*eigene)["vorlesen"].is_null()))
        return;
    (*eigene)["vorlesen"] = *liste;
}

// The system road of one direction: every stage's list (its own, else the "standard" one) ends
// with a system block that serves it, the catalogue's where it names one, and the direction's
// languages have an entry of their own.
void legeSystemwegAn(JSONWert& objekt, const SprachRichtung& richtung, bool mitStimme) {
    // Creates the three tables where they are absent. If one holds another type, the direction is
    // left alone and the value stays for the decoder.
    JSONWert* bausteine = objektIn(objekt, "bausteine");
    JSONWert* weichen = objektIn(objekt, "weichen");
    JSONWert* sprachen = objektIn(objekt, "sprachen");
    if (bausteine == nullptr || weichen == nullptr || sprachen == nullptr) return;
    const std::string schluessel = richtung.quelle + "-" + richtung.ziel;
    for (const SystemBlock& block : systemBloecke) {
        // The voice stage is skipped when a helper voice speaks the target language; recognition
        // and translation still get their system blocks.
        if (block.stufe == Stufe::vorlesen && !mitStimme) continue;
        const std::string stufe(rohwert(block.stufe));
        JSONWert liste = JSONWert::array();
        // Chooses the list as bausteinNamen would, own entry before "standard", but the result is
        // stored under the pair. "standard" stays unchanged, so other directions do not gain
        // system blocks.
        if (const auto eigene = weichen->find(schluessel);
            eigene != weichen->end() && eigene->is_object() && eigene->contains(stufe) &&
            !(*eigene)[stufe].is_null()) {
            liste = (*eigene)[stufe];
        } else if (const auto standard = weichen->find("standard");
                   standard != weichen->end() && standard->is_object() &&
                   standard->contains(stufe)) {
            liste = (*standard)[stufe];
        }
        if (!liste.is_array()) continue;
        const bool schonDa = std::any_of(liste.begin(), liste.end(), [&](const JSONWert& name) {
            return name.is_string() &&
                   dientSystemisch(*bausteine, name.get_ref<const std::string&>(), block, richtung);
        });
        // The system block goes last, so the catalogue's candidates keep their precedence. With
        // ["opus"] as the translators of "en-de" and "opus" of kind "helfer", the list becomes
        // ["opus", "system-uebersetzung"]. The added block has no limits, so several directions
        // can share it; a block already stored under that name is kept.
        if (!schonDa) {
            const std::string name(block.name);
            if (!bausteine->contains(name))
                (*bausteine)[name] = {{"stufe", stufe}, {"art", std::string(block.art)}};
            liste.push_back(name);
        }
        JSONWert* eigene = objektIn(*weichen, schluessel);
        if (eigene != nullptr) (*eigene)[stufe] = std::move(liste);
    }
    // The checks asked for the language code where the catalogue names no locale, and the
    // system voice falls back to the locale's voice when the code names none.
    for (const std::string& sprache : {richtung.quelle, richtung.ziel}) {
        // A language new to the catalogue, say "en", ends up with both voice and locale "en". An
        // existing object keeps its other values and gains only a missing or null locale.
        JSONWert& eintrag = (*sprachen)[sprache];
        if (eintrag.is_null()) eintrag = {{"stimme", sprache}};
        if (eintrag.is_object() && (!eintrag.contains("locale") || eintrag["locale"].is_null()))
            eintrag["locale"] = sprache;
    }
}

}  // namespace

// The mute threshold itself already mutes: -33 gives -96, while -32.5 stays -32.5 and 3 becomes 0.
double ZudadavizerProdukt::pegelRegel(double db) {
    if (db <= UebersetzenWahl::stummDB) return -96;
    return std::min(db, 0.0);
}

std::string ZudadavizerProdukt::ersetzePlatzhalter(std::string_view text, const fs::path& helfer,
                                                   const PaketOrdner& paketOrdner) {
    std::string ergebnis(text);
    const std::string helferPfad = helfer.string();
    // The search resumes behind the inserted path. A helpers folder whose own path contains
    // "{helfer}" would otherwise match again without end.
    for (std::size_t stelle = ergebnis.find(helferMarke); stelle != std::string::npos;
         stelle = ergebnis.find(helferMarke, stelle + helferPfad.size()))
        ergebnis.replace(stelle, helferMarke.size(), helferPfad);

    std::size_t ab = 0;
    for (;;) {
        const std::size_t anfang = ergebnis.find(paketMarke, ab);
        if (anfang == std::string::npos) break;
        // In "{paket:opus-en-de}/m" the marker fills positions 0 to 6 and the brace is at 17, so
        // the id is the 10 characters from 7 on and 18 characters are replaced. If the folder is
        // "/p/opus-en-de", the search goes on at 13.
        const std::size_t ende = ergebnis.find('}', anfang + paketMarke.size());
        if (ende == std::string::npos) break;
        const std::string id =
            ergebnis.substr(anfang + paketMarke.size(), ende - anfang - paketMarke.size());
        // An empty resolver is treated as one that places nothing; calling an empty std::function
        // would throw.
        const std::optional<fs::path> ordner = paketOrdner ? paketOrdner(id) : std::nullopt;
        const std::string pfad = ordner ? ordner->string() : std::string(nichtInstalliert) + id;
        ergebnis.replace(anfang, ende + 1 - anfang, pfad);
        ab = anfang + pfad.size();
    }
    return ergebnis;
}

base::Expected<ZudadavizerKonfig, ZudadavizerProdukt::BauFehler> ZudadavizerProdukt::baueKonfig(
    const Paketverzeichnis& verzeichnis, const ZudadavizerEinstellungen& einstellungen,
    const PaketOrdner& paketOrdner, const fs::path& helfer, const std::string& kennzeichenPfad,
    const std::optional<Systemweg>& systemweg) {
    if (!verzeichnis.zudadavizer.is_object()) return base::unexpected(BauFehler(Fehler::verzeichnis));
    // Expansion comes before the user's values are written, so a placeholder in a program name or
    // in the badge path is not expanded.
    JSONWert objekt = ersetzeTexte(verzeichnis.zudadavizer, [&](const std::string& text) {
        return ersetzePlatzhalter(text, helfer, paketOrdner);
    });
    if (!objekt.is_object()) return base::unexpected(BauFehler(Fehler::verzeichnis));

    const UebersetzenWahl& wahl = einstellungen.wahl;
    const std::string paar = wahl.fremd + "-" + wahl.eigen;
    // "aus" remains when the choice yields no speaking direction.
    std::string sprechen = "aus";
    for (const Sprachpakete::GewollteRichtung& richtung : Sprachpakete::richtungenVon(wahl))
        if (!richtung.hoeren) sprechen = richtung.schluessel();

    objekt["fassung"] = 2;
    objekt["paar"] = paar;
    // Hearing needs two different languages: with "de" on both sides the value is "aus", even if
    // the option is on.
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
    // Written after the catalogue copy is made, so a catalogue value for either of these two keys
    // does not reach the decoder.
    objekt["texte_loggen"] = false;
    objekt.erase("satzprotokoll");

    // The system voice stays where no helper voice speaks the target language: the directions
    // that keep it take their own speech list, and those the system carries get the system
    // blocks.
    std::set<std::string> stimmeBleibt;
    // The kept directions are recorded under the same "quelle-ziel" keys as the switch entries, so
    // the removal below can recognise them by name. Without a Systemweg the set stays empty.
    if (systemweg) {
        for (const Sprachpakete::GewollteRichtung& gewollt : Sprachpakete::richtungenVon(wahl)) {
            const SprachRichtung richtung{gewollt.quelle, gewollt.ziel};
            const std::string schluessel = gewollt.schluessel();
            // Without a helferStimme function no helper voice is assumed, and the system voice
            // stays.
            const bool mitStimme =
                !systemweg->helferStimme || !systemweg->helferStimme(richtung.ziel);
            if (mitStimme) {
                stimmeBleibt.insert(schluessel);
                if (JSONWert* weichen = objektIn(objekt, "weichen"))
                    eigeneSprechListe(*weichen, richtung);
            }
            // Only directions the user wants are handled; a key in `richtungen` that the choice
            // does not yield has no effect. The speech list copied just above is then the one
            // extended here.
            if (std::find(systemweg->richtungen.begin(), systemweg->richtungen.end(),
                          schluessel) != systemweg->richtungen.end())
                legeSystemwegAn(objekt, richtung, mitStimme);
        }
    }

    // Elsewhere the interpreter speaks through the speech helper only.
    if (auto weichen = objekt.find("weichen"); weichen != objekt.end() && weichen->is_object()) {
        // "standard" is cleaned too, which is why kept directions needed their own copy.
        // ["apple-stimme", "a"] becomes ["a"], and a list holding only the system voice becomes
        // empty, which bausteinNamen takes as no voice rather than a reason to look further.
        // Entries that are not text stay for the decoder.
        for (auto& [name, weiche] : weichen->items()) {
            if (!weiche.is_object() || stimmeBleibt.contains(name)) continue;
            const auto vorlesen = weiche.find("vorlesen");
            if (vorlesen == weiche.end() || !vorlesen->is_array()) continue;
            JSONWert behalten = JSONWert::array();
            for (const JSONWert& eintrag : *vorlesen)
                if (!(eintrag.is_string() && eintrag.get_ref<const std::string&>() == systemstimme))
                    behalten.push_back(eintrag);
            *vorlesen = std::move(behalten);
        }
    }
    // Runs after the system road so that languages it added are covered as well. Without a choice
    // for the language the voice catalogue is asked with no id; if it returns no voice, the entry
    // keeps what the catalogue gave it.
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

    // A decoding error becomes the second alternative of BauFehler, which gedruckt prints by its
    // description.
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
    // The id is checked before the paths are joined, because joining with an absolute path would
    // drop the store folder altogether. Whether the folder exists is not tested.
    if (!kennungGueltig(id)) return std::nullopt;
    return ablage / std::string(id);
}

std::string ZudadavizerProdukt::kennzeichenPfad() {
    // The ".." is resolved in the text alone, without following links: a program folder
    // "/opt/t/bin" leads to "/opt/t/share/tessora".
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
            // A stage without candidates, with an unknown first block or with one that is not a
            // helper needs no program and is skipped.
            if (namen.empty()) continue;
            const auto baustein = konfig.bausteine.find(namen.front());
            if (baustein == konfig.bausteine.end() || baustein->second.art != "helfer" ||
                !baustein->second.programm)
                continue;
            // The path is tested as written, without a search through PATH, so a bare name is
            // looked up in the working directory.
            const fs::path programm(*baustein->second.programm);
            if (istAusfuehrbar(programm)) continue;
            const std::string name = programm.filename().string();
            // Duplicates are found by file name, so programs of the same name in different folders
            // are reported once.
            if (std::find(fehlt.begin(), fehlt.end(), name) == fehlt.end()) fehlt.push_back(name);
        }
    }
    return fehlt;
}

}  // namespace tessora
