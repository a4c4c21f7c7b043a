// The configuration's building blocks and switch entries, and the lookups the directions, the
// engine factory and the recognition-language reservation make in them.

#include <algorithm>

#include "NorvKamera/interpreter/KonfigLeser.h"
#include "NorvKamera/interpreter/ZudadavizerKonfig.h"

namespace tessora {

using namespace konfig_leser;

namespace {

// The key form shared by "weichen" and "richtungen". The order counts: "en" and "de" give "en-de",
// which is a different entry from "de-en".
std::string paarSchluessel(std::string_view quelle, std::string_view ziel) {
    return std::string(quelle) + "-" + std::string(ziel);
}

// Compares whole texts, so "en" does not match "en-US".
bool enthaelt(const std::vector<std::string>& liste, std::string_view text) {
    return std::find(liste.begin(), liste.end(), text) != liste.end();
}

}  // namespace

// Both limits must let the direction through, and an unset limit lets everything through. For "en"
// to "de", a recogniser with languages {"en"} passes, while a translator or voice with the same
// list fails because its target is "de". A list that is set but empty refuses every language.
bool ZudadavizerKonfig::Baustein::passt(std::string_view quelle, std::string_view ziel) const {
    if (sprachen && !enthaelt(*sprachen, stufe == Stufe::erkennen ? quelle : ziel)) {
        return false;
    }
    return !richtungen || richtungen->contains(paarSchluessel(quelle, ziel));
}

// Returns a reference into this entry, so it must not outlive the entry. Unset and empty differ:
// bausteinNamen goes on to "standard" for an unset list but accepts an empty one as the answer.
const std::optional<std::vector<std::string>>& ZudadavizerKonfig::Weiche::liste(
    Stufe stufe) const {
    switch (stufe) {
    case Stufe::erkennen: return erkennen;
    case Stufe::uebersetzen: return uebersetzen;
    case Stufe::vorlesen: return vorlesen;
    }
    // Reached only by a value outside the three stages; it gives the function a result on every
    // path.
    return erkennen;
}

// Looks in the pair's own entry first, then in "standard", separately for each stage. If "en-de"
// sets only "vorlesen", its recognisers and translators still come from "standard". A list that is
// set but empty ends the search, which lets a pair switch a stage off. Names are returned in list
// order, without checking that such a block exists.
std::vector<std::string> ZudadavizerKonfig::bausteinNamen(Stufe stufe, std::string_view quelle,
                                                          std::string_view ziel) const {
    for (const std::string& key : {paarSchluessel(quelle, ziel), std::string("standard")}) {
        const auto it = weichen.find(key);
        if (it != weichen.end() && it->second.liste(stufe)) {
            return *it->second.liste(stufe);
        }
    }
    return {};
}

// Uses the same order as bausteinNamen, but falls back for each stage name inside the comparison
// table. A pair whose table names only "vorlesen" still takes the "erkennen" comparison from
// "standard".
std::optional<std::string> ZudadavizerKonfig::vergleichsBaustein(Stufe stufe,
                                                                 std::string_view quelle,
                                                                 std::string_view ziel) const {
    const std::string name(rohwert(stufe));
    for (const std::string& key : {paarSchluessel(quelle, ziel), std::string("standard")}) {
        const auto it = weichen.find(key);
        if (it == weichen.end() || !it->second.vergleich) {
            continue;
        }
        const auto eintrag = it->second.vergleich->find(name);
        if (eintrag == it->second.vergleich->end()) {
            continue;
        }
        // An empty name switches the comparison off for this pair; "standard" is not asked.
        if (eintrag->second.empty()) {
            return std::nullopt;
        }
        return eintrag->second;
    }
    return std::nullopt;
}

// "programm" is optional whatever the kind, so a "helfer" block can decode without one and users
// must test for it, as fehlendeHelfer does. Unset "sprachen" and "richtungen" mean no limit.
KonfigErgebnis<ZudadavizerKonfig::Baustein> decodeKonfigBaustein(const nlohmann::json& value,
                                                                 base::DecodeContext& context) {
    Felder felder(value, context);
    ZudadavizerKonfig::Baustein baustein;
    felder.pflicht("stufe", konfig_leser::stufe, baustein.stufe);
    felder.pflicht("art", text, baustein.art);
    felder.optional("programm", text, baustein.programm);
    felder.optional("argumente", listeVon(text), baustein.argumente);
    felder.optional("argumente_vergleich", listeVon(text), baustein.argumenteVergleich);
    felder.optional("umgebung", tabelleVon(text), baustein.umgebung);
    felder.optional("sprachen", listeVon(text), baustein.sprachen);
    felder.optional("richtungen", tabelleVon(tabelleVon(text)), baustein.richtungen);
    return felder.ergebnis(std::move(baustein));
}

// The block names are not compared with the block table here, so a lookup by name has to cope with
// an unknown one.
KonfigErgebnis<ZudadavizerKonfig::Weiche> decodeKonfigWeiche(const nlohmann::json& value,
                                                             base::DecodeContext& context) {
    Felder felder(value, context);
    ZudadavizerKonfig::Weiche weiche;
    felder.optional("erkennen", listeVon(text), weiche.erkennen);
    felder.optional("uebersetzen", listeVon(text), weiche.uebersetzen);
    felder.optional("vorlesen", listeVon(text), weiche.vorlesen);
    felder.optional("vergleich", tabelleVon(text), weiche.vergleich);
    return felder.ergebnis(std::move(weiche));
}

// Keys come out in the order written here. The optional limits are left out when unset, because
// writing an empty list or table instead would turn "serves everything" into "serves nothing".
nlohmann::ordered_json encode(const ZudadavizerKonfig::Baustein& baustein) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["stufe"] = std::string(rohwert(baustein.stufe));
    json["art"] = baustein.art;
    if (baustein.programm) json["programm"] = *baustein.programm;
    json["argumente"] = baustein.argumente;
    json["argumente_vergleich"] = baustein.argumenteVergleich;
    json["umgebung"] = baustein.umgebung;
    if (baustein.sprachen) json["sprachen"] = *baustein.sprachen;
    if (baustein.richtungen) json["richtungen"] = *baustein.richtungen;
    return json;
}

// Leaves unset lists out for the same reason: an empty list in a pair's entry would stop the
// fallback to "standard" after the text is read back.
nlohmann::ordered_json encode(const ZudadavizerKonfig::Weiche& weiche) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (weiche.erkennen) json["erkennen"] = *weiche.erkennen;
    if (weiche.uebersetzen) json["uebersetzen"] = *weiche.uebersetzen;
    if (weiche.vorlesen) json["vorlesen"] = *weiche.vorlesen;
    if (weiche.vergleich) json["vergleich"] = *weiche.vergleich;
    return json;
}

}  // namespace tessora
