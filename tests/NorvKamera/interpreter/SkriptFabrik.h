#pragma once
// A factory of scripted engines for one stage: each name builds as the test set it up (a
// factory error, a start error, ready at once), and every engine made is recorded. While held
// (halte), calls wait inside the factory until gibFrei, so a test can run callers into it
// concurrently. Thread: any; the factory may be called from several threads at once.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NorvKamera/interpreter/Weiche.h"
#include "SkriptErkenner.h"
#include "SkriptStimme.h"
#include "SkriptUebersetzer.h"

namespace tessora::test {

class SkriptFabrik {
public:
    struct Vorgabe {
        std::optional<ZudadavizerFehler> fehler;  // the factory refuses the name
        std::optional<std::string> startFehler;   // starte() fails with this text
        bool bereitBeimStart = false;
    };

    struct Gebaut {
        std::string name;
        bool fuerVergleich = false;
        std::shared_ptr<Baustein> engine;
        Skript* skript = nullptr;
    };

    explicit SkriptFabrik(Stufe stufe = Stufe::erkennen) : m_stufe(stufe) {}

    void vorgabe(const std::string& name, Vorgabe vorgabe) {
        std::lock_guard lock(sperre);
        m_vorgaben[name] = std::move(vorgabe);
    }

    // The factory as a switch takes it; the SkriptFabrik must outlive the switch.
    Weiche::Fabrik fabrik() {
        return [this](const std::string& name, bool fuerVergleich) {
            return baue(name, fuerVergleich);
        };
    }

    std::vector<Gebaut> gebaut() const {
        std::lock_guard lock(sperre);
        return m_gebaut;
    }
    int aufrufe() const {
        std::lock_guard lock(sperre);
        return m_aufrufe;
    }

    void halte() {
        std::lock_guard lock(sperre);
        m_gehalten = true;
    }
    void gibFrei() {
        {
            std::lock_guard lock(sperre);
            m_gehalten = false;
        }
        m_wecker.notify_all();
    }
    // Calls waiting inside the held factory.
    int wartende() const {
        std::lock_guard lock(sperre);
        return m_wartende;
    }
    // Waits until `anzahl` calls wait inside the held factory; false after `frist`.
    bool warteAufWartende(int anzahl, std::chrono::milliseconds frist) {
        std::unique_lock lock(sperre);
        return m_wecker.wait_for(lock, frist, [&] { return m_wartende >= anzahl; });
    }

    // A scripted engine of `stufe` set up as `vorgabe` says; voices are of type `Stimme`.
    template <class Stimme = SkriptStimme>
    static Gebaut skriptEngine(Stufe stufe, const std::string& name, bool fuerVergleich,
                               const Vorgabe& vorgabe) {
        std::shared_ptr<Baustein> engine;
        Skript* skript = nullptr;
        const auto mit = [&](auto neu) {
            skript = neu.get();
            engine = std::move(neu);
        };
        switch (stufe) {
        case Stufe::erkennen: mit(std::make_shared<SkriptErkenner>(name)); break;
        case Stufe::uebersetzen: mit(std::make_shared<SkriptUebersetzer>(name)); break;
        case Stufe::vorlesen: mit(std::make_shared<Stimme>(name)); break;
        }
        skript->startFehler = vorgabe.startFehler;
        skript->bereitBeimStart = vorgabe.bereitBeimStart;
        return {name, fuerVergleich, std::move(engine), skript};
    }

private:
    base::Expected<std::shared_ptr<Baustein>, ZudadavizerFehler> baue(const std::string& name,
                                                                      bool fuerVergleich) {
        std::unique_lock lock(sperre);
        ++m_aufrufe;
        ++m_wartende;
        m_wecker.notify_all();
        m_wecker.wait(lock, [&] { return !m_gehalten; });
        --m_wartende;
        const Vorgabe vorgabe = m_vorgaben[name];
        if (vorgabe.fehler) return base::unexpected(*vorgabe.fehler);
        Gebaut gebaut = skriptEngine(m_stufe, name, fuerVergleich, vorgabe);
        m_gebaut.push_back(gebaut);
        return gebaut.engine;
    }

    const Stufe m_stufe;
    mutable std::mutex sperre;
    std::condition_variable m_wecker;
    std::map<std::string, Vorgabe> m_vorgaben;
    std::vector<Gebaut> m_gebaut;
    int m_aufrufe = 0;
    int m_wartende = 0;
    bool m_gehalten = false;
};

}  // namespace tessora::test
