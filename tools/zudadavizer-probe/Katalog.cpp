#include "Katalog.h"

#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

namespace zudadavizerprobe {

namespace {

constexpr std::string_view helferMarke = "{helfer}";
constexpr std::string_view paketMarke = "{paket:";

// The search goes on after each inserted path, so a folder is never expanded again; only an id
// that is one plain path component is placed in the store.
std::string ersetze(std::string text, const std::filesystem::path& helfer,
                    const std::filesystem::path& ablage) {
    static const std::regex gueltig("[A-Za-z0-9][A-Za-z0-9._-]*");
    for (std::size_t stelle = text.find(helferMarke); stelle != std::string::npos;
         stelle = text.find(helferMarke, stelle + helfer.string().size())) {
        text.replace(stelle, helferMarke.size(), helfer.string());
    }
    for (std::size_t ab = 0;;) {
        const std::size_t anfang = text.find(paketMarke, ab);
        if (anfang == std::string::npos) break;
        const std::size_t ende = text.find('}', anfang + paketMarke.size());
        if (ende == std::string::npos) break;
        const std::string id =
            text.substr(anfang + paketMarke.size(), ende - anfang - paketMarke.size());
        const std::string pfad = std::regex_match(id, gueltig) && id != "." && id != ".."
                                     ? (ablage / id).string()
                                     : "/nicht-installiert/sprachpaket/" + id;
        text.replace(anfang, ende + 1 - anfang, pfad);
        ab = anfang + pfad.size();
    }
    return text;
}

void ersetzeTexte(nlohmann::json& wert, const std::filesystem::path& helfer,
                  const std::filesystem::path& ablage) {
    if (wert.is_string()) {
        wert = ersetze(wert.get<std::string>(), helfer, ablage);
    } else if (wert.is_structured()) {
        for (auto& element : wert) ersetzeTexte(element, helfer, ablage);
    }
}

}  // namespace

tessora::base::Expected<Katalog, std::string> leseKatalog(const std::string& pfad,
                                                         const std::filesystem::path& helfer,
                                                         const std::filesystem::path& ablage) {
    std::ifstream datei(pfad);
    if (!datei) return tessora::base::unexpected("Katalog nicht lesbar: " + pfad);
    nlohmann::json katalog = nlohmann::json::parse(datei, nullptr, false);
    if (katalog.is_discarded() || !katalog.is_object() || !katalog.contains("zudadavizer") ||
        !katalog["zudadavizer"].is_object() || !katalog["zudadavizer"].contains("paar")) {
        return tessora::base::unexpected("Katalog ohne Zudadavizer-Objekt mit Paar: " + pfad);
    }
    nlohmann::json objekt = katalog["zudadavizer"];
    ersetzeTexte(objekt, helfer, ablage);
    objekt["fassung"] = 2;
    objekt["hoeren"] = objekt["paar"];
    objekt["sprechen"] = "aus";
    objekt["texte_loggen"] = false;
    // The probe draws no picture.
    objekt["kennzeichen"] = "";
    objekt.erase("satzprotokoll");
    auto konfig = tessora::decodeZudadavizerKonfig(objekt);
    if (!konfig) return tessora::base::unexpected(konfig.error().errorDescription());
    return Katalog{std::move(*konfig), ablage};
}

}  // namespace zudadavizerprobe
