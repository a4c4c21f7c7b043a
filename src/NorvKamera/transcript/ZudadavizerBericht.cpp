#include "NorvKamera/transcript/ZudadavizerBericht.h"

#include <cmath>
#include <fstream>

#include <sys/utsname.h>

#include <nlohmann/json.hpp>

namespace tessora {

namespace {

// A plain json sorts the keys of every object, nested ones included.
nlohmann::json sortiert(const nlohmann::ordered_json& wert) {
    return nlohmann::json(wert);
}

bool endlich(const nlohmann::json& wert) {
    if (wert.is_number_float()) return std::isfinite(wert.get<double>());
    if (wert.is_structured()) {
        for (const auto& element : wert) {
            if (!endlich(element)) return false;
        }
    }
    return true;
}

std::string systemText() {
    utsname name{};
    if (::uname(&name) != 0) return {};
    return std::string(name.sysname) + " " + name.release + " " + name.version;
}

}  // namespace

ZudadavizerBericht::ZudadavizerBericht(const SatzProtokoll& protokoll,
                                       const ZudadavizerKonfig& konfig,
                                       const std::map<std::string, std::string>& kennungen,
                                       double zeit)
    : erstellt(zeit),
      lauf(protokoll.lauf()),
      app("? (?)"),
      macos(systemText()),
      rechner(rechnerModell()),
      paar(konfig.paar),
      texte(protokoll.texte()),
      bausteine(bausteinTexte(konfig, kennungen)),
      weichen(konfig.weichen),
      wechsel(protokoll.wechsel()),
      saetze(protokoll.saetze()) {
    if (texte) return;
    for (SatzProtokoll::Satz& satz : saetze) satz.ohneTexte();
}

std::map<std::string, std::string> ZudadavizerBericht::bausteinTexte(
    const ZudadavizerKonfig& konfig, const std::map<std::string, std::string>& kennungen) {
    std::map<std::string, std::string> texte;
    for (const auto& [name, baustein] : konfig.bausteine) {
        const auto kennung = kennungen.find(name);
        texte[name] =
            kennung == kennungen.end() ? baustein.art : baustein.art + ": " + kennung->second;
    }
    return texte;
}

std::string ZudadavizerBericht::rechnerModell() {
    std::ifstream datei("/sys/devices/virtual/dmi/id/product_name");
    std::string modell;
    std::getline(datei, modell);
    return modell;
}

base::Expected<std::string, std::string> ZudadavizerBericht::json() const {
    nlohmann::json dokument = nlohmann::json::object();
    dokument["format"] = format;
    dokument["fassung"] = fassung;
    dokument["erstellt"] = SatzProtokoll::isoZeit(erstellt);
    dokument["lauf"] = lauf;
    dokument["app"] = app;
    dokument["macos"] = macos;
    dokument["rechner"] = rechner;
    dokument["paar"] = paar;
    dokument["texte"] = texte;
    dokument["bausteine"] = bausteine;
    nlohmann::json tabelle = nlohmann::json::object();
    for (const auto& [name, weiche] : weichen) tabelle[name] = sortiert(encode(weiche));
    dokument["weichen"] = std::move(tabelle);
    nlohmann::json liste = nlohmann::json::array();
    for (const auto& w : wechsel) liste.push_back(sortiert(SatzProtokoll::encode(w)));
    dokument["wechsel"] = std::move(liste);
    liste = nlohmann::json::array();
    for (const auto& s : saetze) liste.push_back(sortiert(SatzProtokoll::encode(s)));
    dokument["saetze"] = std::move(liste);
    dokument["zusammenfassung"] = nlohmann::json::array();
    dokument["vergleiche"] = nlohmann::json::array();
    if (!endlich(dokument)) {
        return base::unexpected(std::string("Zahl ohne JSON-Form im Bericht"));
    }
    try {
        return dokument.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& fehler) {
        return base::unexpected(std::string(fehler.what()));
    }
}

}  // namespace tessora
