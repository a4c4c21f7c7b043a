#pragma once
// A translator that records what it is handed and answers only when the test says so: pieces,
// sentence ends and the answers to whole-sentence requests.
// Thread: nimm and uebersetzeSatz on any thread; the records under sperre.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "NorvKamera/interpreter/UebersetzenBaustein.h"
#include "SkriptBaustein.h"

namespace tessora::test {

class SkriptUebersetzer final : public SkriptBaustein<UebersetzenBaustein> {
public:
    using SkriptBaustein::SkriptBaustein;

    struct Genommen {
        Erkennung erkennung;
        std::int64_t satz = 0;
    };
    struct Anfrage {
        std::string text;
        double frist = 0;
        Antwort antwort;
    };

    void nimm(const Erkennung& erkennung, std::int64_t satz) override {
        std::lock_guard lock(sperre);
        m_genommen.push_back({erkennung, satz});
    }

    void uebersetzeSatz(const std::string& text, double frist, Antwort antwort) override {
        std::lock_guard lock(sperre);
        m_anfragen.push_back({text, frist, std::move(antwort)});
    }

    void liefere(const UebersetztesStueck& stueck) { meldeStueck(stueck); }
    void beende(const SatzErgebnis& ergebnis) { meldeSatzEnde(ergebnis); }

    // Answers the oldest open whole-sentence request; false when there is none.
    bool beantworte(std::optional<std::string> uebersetzung) {
        Antwort antwort;
        {
            std::lock_guard lock(sperre);
            if (m_anfragen.empty()) return false;
            antwort = std::move(m_anfragen.front().antwort);
            m_anfragen.erase(m_anfragen.begin());
        }
        if (antwort) antwort(std::move(uebersetzung));
        return true;
    }

    std::vector<Genommen> genommen() const {
        std::lock_guard lock(sperre);
        return m_genommen;
    }
    std::vector<std::pair<std::string, double>> anfragen() const {
        std::lock_guard lock(sperre);
        std::vector<std::pair<std::string, double>> result;
        for (const Anfrage& anfrage : m_anfragen) result.emplace_back(anfrage.text, anfrage.frist);
        return result;
    }

private:
    mutable std::mutex sperre;
    std::vector<Genommen> m_genommen;
    std::vector<Anfrage> m_anfragen;
};

}  // namespace tessora::test
