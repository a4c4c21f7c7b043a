#pragma once
// A small pack catalogue for the configuration build and the controller: English and German
// with one pair each way and a French pair, three helper blocks behind pack placeholders and
// the system voice in front of the helper voice.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "NorvKamera/interpreter/ZudadavizerEinstellungen.h"
#include "NorvKamera/packs/Paketverzeichnis.h"
#include "NorvKamera/packs/Sprachpakete.h"

namespace tessora::test {

inline nlohmann::json zudadavizerObjekt() {
    return nlohmann::json::parse(R"({
        "paar": "ro-de", "kennzeichen": "aus dem Katalog", "texte_loggen": true,
        "satzprotokoll": "~/saetze.jsonl", "quelle": ["katalog.programm"],
        "sprachen": {"de": {"stimme": "anna", "locale": "de_DE"}, "en": {"stimme": "tom"},
                     "fr": {"stimme": "luc"}},
        "bausteine": {
          "asr": {"stufe": "erkennen", "art": "helfer", "programm": "{helfer}/aurello",
                  "argumente": ["--modell", "{paket:asr-en}/modell.onnx"]},
          "mt": {"stufe": "uebersetzen", "art": "helfer", "programm": "{helfer}/lingrel",
                 "argumente": ["{paket:mt-en-de}"]},
          "tts": {"stufe": "vorlesen", "art": "helfer", "programm": "{helfer}/vocelle",
                  "argumente": ["{paket:tts-de}"]},
          "apple-stimme": {"stufe": "vorlesen", "art": "apple-stimme"}
        },
        "weichen": {"standard": {"erkennen": ["asr"], "uebersetzen": ["mt"],
                                 "vorlesen": ["apple-stimme", "tts", "apple-stimme"]},
                    "de-en": {"vorlesen": ["apple-stimme", "tts"]}}
    })");
}

inline Paketverzeichnis testVerzeichnis(std::string stand = "2025-03") {
    Paketverzeichnis verzeichnis;
    verzeichnis.stand = std::move(stand);
    verzeichnis.zudadavizer = zudadavizerObjekt();
    verzeichnis.pakete = {{"asr-en", 3, "erkennen"},   {"mt-en-de", 2, "uebersetzen"},
                          {"tts-de", 1, "vorlesen"},   {"asr-de", 1, "erkennen"},
                          {"mt-de-en", 1, "uebersetzen"}, {"tts-en", 4, "vorlesen"},
                          {"asr-fr", 1, "erkennen"},   {"mt-fr-de", 1, "uebersetzen"}};
    // the voices say which language they speak
    for (Paketverzeichnis::Paket& paket : verzeichnis.pakete)
        if (paket.art == "vorlesen") paket.sprachen = {paket.id.substr(paket.id.size() - 2)};
    verzeichnis.paare = {{"en", "de", {"asr-en", "mt-en-de", "tts-de"}, 0},
                         {"de", "en", {"asr-de", "mt-de-en", "tts-en"}, 0},
                         {"fr", "de", {"asr-fr", "mt-fr-de", "tts-de"}, 0},
                         // needs a later build than the tests' 0
                         {"es", "de", {"asr-fr"}, 7}};
    return verzeichnis;
}

// On, the others speaking English to a German user, both directions translated.
inline ZudadavizerEinstellungen testEinstellungen() {
    ZudadavizerEinstellungen e;
    e.wahl.an = true;
    e.wahl.fremd = "en";
    e.wahl.eigen = "de";
    e.wahl.ichSpreche = "de";
    e.programme = {"com.example.meet"};
    return e;
}

// Every pack of the catalogue installed in its catalogue version.
inline void installiereAlle(Sprachpakete& pakete) {
    for (const Paketverzeichnis::Paket& paket : pakete.verzeichnis->pakete)
        pakete.installiert[paket.id] = paket;
}

// A fresh folder under the temporary folder, removed with everything in it at the end.
class TestOrdner {
public:
    TestOrdner() {
        std::string muster = (std::filesystem::temp_directory_path() / "tessora-ctl-XXXXXX").string();
        if (::mkdtemp(muster.data()) != nullptr) m_pfad = muster;
    }
    ~TestOrdner() {
        std::error_code fehler;
        if (!m_pfad.empty()) {
            // a test may have made it read-only
            std::filesystem::permissions(m_pfad, std::filesystem::perms::owner_all, fehler);
            std::filesystem::remove_all(m_pfad, fehler);
        }
    }
    TestOrdner(const TestOrdner&) = delete;
    TestOrdner& operator=(const TestOrdner&) = delete;

    const std::filesystem::path& pfad() const { return m_pfad; }

private:
    std::filesystem::path m_pfad;
};

}  // namespace tessora::test
