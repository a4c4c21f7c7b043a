#pragma once
// A switch of the recognition stage "hoeren en→de" over a scripted factory and hand-fired
// deadlines, with every change report and log line of the switch recorded as text.
// Thread: the test's; the change list is guarded for tests that call from several threads.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HandFristen.h"
#include "NorvKamera/interpreter/Weiche.h"
#include "SkriptFabrik.h"
#include "base/Log.h"

namespace tessora::test {

class WeicheProbe {
public:
    static constexpr const char* ort = "hoeren en→de";

    base::LogCapture capture;
    std::shared_ptr<HandFristen> fristen = std::make_shared<HandFristen>();
    SkriptFabrik fabrik;
    bool zwischenSaetzen = true;

    struct Aufbau {
        std::vector<std::string> kandidaten{};
        std::optional<std::string> vergleichsName{};
        double grenzeMs = 1500;
        std::int64_t anzahl = 3;
        double bereitS = 20;
    };

    std::shared_ptr<Weiche> baue(Aufbau aufbau) {
        Weiche::Einstellung einstellung;
        einstellung.stufe = Stufe::erkennen;
        einstellung.ort = ort;
        einstellung.kandidaten = std::move(aufbau.kandidaten);
        einstellung.vergleichsName = std::move(aufbau.vergleichsName);
        einstellung.grenzeMs = aufbau.grenzeMs;
        einstellung.anzahl = aufbau.anzahl;
        einstellung.bereitS = aufbau.bereitS;
        auto weiche = Weiche::erstelle(std::move(einstellung), fabrik.fabrik(), fristen);
        weiche->setOnWechsel([this](const std::optional<std::string>& von,
                                    const std::optional<std::string>& nach,
                                    const std::string& grund) {
            std::lock_guard lock(sperre);
            m_wechsel.push_back(von.value_or("–") + " → " + nach.value_or("–") + " (" + grund + ")");
        });
        weiche->setZwischenSaetzen([this] { return zwischenSaetzen; });
        return weiche;
    }

    std::vector<std::string> wechsel() const {
        std::lock_guard lock(sperre);
        return m_wechsel;
    }

    // The switch's log lines as "notice …" or "error …", without the place and stage prefix.
    std::vector<std::string> zeilen() const {
        const std::string vorne = std::string(ort) + " erkennen: ";
        std::vector<std::string> result;
        for (const base::LogEntry& entry : capture.entries()) {
            if (entry.category != "zudadavizer") continue;
            std::string text = entry.message;
            if (text.starts_with(vorne)) text = text.substr(vorne.size());
            result.push_back(std::string(base::levelName(entry.level)) + " " + text);
        }
        return result;
    }

    // The n-th engine the factory made under `name` (counted from 0).
    SkriptFabrik::Gebaut gebaut(const std::string& name, int n = 0) const {
        for (const SkriptFabrik::Gebaut& g : fabrik.gebaut()) {
            if (g.name == name && n-- == 0) return g;
        }
        return {};
    }
    Skript& skript(const std::string& name, int n = 0) const { return *gebaut(name, n).skript; }

    void leere() {
        capture.clear();
        std::lock_guard lock(sperre);
        m_wechsel.clear();
    }

private:
    mutable std::mutex sperre;
    std::vector<std::string> m_wechsel;
};

}  // namespace tessora::test
