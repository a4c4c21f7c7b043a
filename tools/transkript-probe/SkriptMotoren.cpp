/*
 * Builds the fixture catalogue and the scripted engines that stand behind it. The two halves meet
 * in the block kind "helfer": the catalogue gives it to its three blocks, and the constructor
 * registers its builder under the same word for each stage. The environment handed out shares the
 * registry, clock, deadlines and queue list with this object. Work put on those queues runs only
 * inside pumpe(), so a caller pumps after each step whose effect it wants to see.
 */
#include "SkriptMotoren.h"

#include <nlohmann/json.hpp>

#include "NorvKamera/interpreter/SkriptErkenner.h"
#include "NorvKamera/interpreter/SkriptStimme.h"
#include "NorvKamera/interpreter/SkriptUebersetzer.h"
#include "NorvKamera/packs/Sprachpakete.h"

namespace transkriptprobe {

using namespace tessora;

void richteKatalogEin(Sprachpakete& pakete) {
    Paketverzeichnis verzeichnis;
    verzeichnis.stand = "2026-03";
    verzeichnis.zudadavizer = nlohmann::json::parse(R"({
        "paar": "en-de", "kennzeichen": "", "quelle": ["org.example.meet"],
        "sprachen": {"de": {"stimme": "anna", "locale": "de_DE"}, "en": {"stimme": "tom"},
                     "ro": {"stimme": "ioana"}},
        "bausteine": {
          "asr": {"stufe": "erkennen", "art": "helfer", "programm": "{helfer}/aurello"},
          "mt": {"stufe": "uebersetzen", "art": "helfer", "programm": "{helfer}/lingrel"},
          "tts": {"stufe": "vorlesen", "art": "helfer", "programm": "{helfer}/vocelle"}
        },
        "weichen": {"standard": {"erkennen": ["asr"], "uebersetzen": ["mt"], "vorlesen": ["tts"]}}
    })");
    // Pack ids are stage prefix plus language, and the pairs below name them again, so both
    // spellings must agree.
    for (const char* sprache : {"de", "en", "ro"}) {
        verzeichnis.pakete.push_back({std::string("asr-") + sprache, 1, "erkennen"});
        verzeichnis.pakete.push_back({std::string("tts-") + sprache, 1, "vorlesen"});
    }
    // For "en" this adds mt-en-de and mt-de-en, then the pair en to de from asr-en, mt-en-de and
    // tts-de, and the reverse from asr-de, mt-de-en and tts-en.
    for (const char* fremd : {"en", "ro"}) {
        const std::string hin = std::string("mt-") + fremd + "-de";
        const std::string her = std::string("mt-de-") + fremd;
        verzeichnis.pakete.push_back({hin, 1, "uebersetzen"});
        verzeichnis.pakete.push_back({her, 1, "uebersetzen"});
        verzeichnis.paare.push_back({fremd, "de", {std::string("asr-") + fremd, hin, "tts-de"}, 0});
        verzeichnis.paare.push_back({"de", fremd, {"asr-de", her, std::string("tts-") + fremd}, 0});
    }
    pakete.verzeichnis = std::move(verzeichnis);
    pakete.ablage.ordner = "/nirgends/pakete";
    for (const Paketverzeichnis::Paket& paket : pakete.verzeichnis->pakete)
        pakete.installiert[paket.id] = paket;
}

Motoren::Motoren(std::shared_ptr<const base::Clock> uhr) : m_uhr(std::move(uhr)) {
    const auto baue = [](const BausteinBauer::Auftrag& auftrag) -> BausteinBauer::Ergebnis {
        std::shared_ptr<Baustein> engine;
        test::Skript* skript = nullptr;
        // Takes the Skript pointer before the move, which leaves gebaut empty. Both pointers are
        // to one object; engine alone owns it.
        const auto mit = [&](auto gebaut) {
            skript = gebaut.get();
            engine = std::move(gebaut);
        };
        switch (auftrag.definition.stufe) {
        case Stufe::erkennen: mit(std::make_shared<test::SkriptErkenner>(auftrag.name)); break;
        case Stufe::uebersetzen: mit(std::make_shared<test::SkriptUebersetzer>(auftrag.name)); break;
        case Stufe::vorlesen: mit(std::make_shared<test::SkriptStimme>(auftrag.name)); break;
        }
        // Each stage must have set skript in the switch, as it is used here unchecked.
        skript->bereitBeimStart = true;
        return engine;
    };
    for (const Stufe stufe : {Stufe::erkennen, Stufe::uebersetzen, Stufe::vorlesen})
        m_bauer->registriere(stufe, "helfer", baue);
}

ZudadavizerKanal::Umgebung Motoren::umgebung() {
    ZudadavizerKanal::Umgebung u;
    u.uhr = m_uhr;
    u.bauer = m_bauer;
    u.fristen = m_fristen;
    u.fuetterer = false;
    // Captures the shared list and not this, so the factory keeps the list alive by itself. Each
    // queue is also kept there, which is how pumpe() finds it.
    u.queue = [queues = m_queues](const std::string& label) {
        auto queue = std::make_shared<test::HandQueue>(label);
        queues->push_back(queue);
        return queue;
    };
    // Drops the callback, so no beat comes, and returns a function that does nothing, since
    // calling an empty std::function would throw.
    u.takt = [](base::Executor&, double, std::function<void()>) {
        return std::function<void()>([] {});
    };
    return u;
}

void Motoren::pumpe() {
    // One queue's task may post to another already passed, so rounds repeat until a whole one runs
    // nothing. A task that always posts a successor would keep this from returning.
    for (bool weiter = true; weiter;) {
        weiter = m_hintergrund->pumpe() > 0;
        // A pumped task may ask for a new queue: index, not iterators.
        for (std::size_t i = 0; i < m_queues->size(); ++i) {
            // A copy, not a reference: a task that adds a queue can make the vector reallocate
            // while this one is being pumped.
            const std::shared_ptr<test::HandQueue> queue = (*m_queues)[i];
            if (queue->pumpe() > 0) weiter = true;
        }
    }
}

}  // namespace transkriptprobe
