#pragma once
// What the helper-block tests share: a helper process over the scripted fake helper, a
// recorder of state reports, and waiting for a condition with a generous bound (the CI machine
// is loaded). Thread: the recorder is filled from the process's threads and read by the test.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "NorvKamera/interpreter/Baustein.h"
#include "NorvKamera/interpreter/HelferProzess.h"

namespace tessora::test {

inline constexpr std::chrono::seconds helferFrist{20};

// A process running the fake helper with `skript` (its steps, see fake-helfer).
inline std::shared_ptr<HelferProzess> fakeProzess(const std::string& name, Stufe stufe,
                                                  const nlohmann::json& skript,
                                                  HelferProzess::Grenzen grenzen = {}) {
    return std::make_shared<HelferProzess>(name, stufe, TESSORA_FAKE_HELFER,
                                           std::vector<std::string>{skript.dump()},
                                           HelferProzess::Umgebung{}, grenzen);
}

// The greeting and the ready line every scripted helper starts with.
inline nlohmann::json hallo(const std::string& stufe) {
    return {{"aus",
             {{"typ", "hallo"}, {"protokoll", 1}, {"stufe", stufe}, {"baustein", "fake"},
              {"version", "1.0"}}}};
}
inline nlohmann::json bereit() { return {{"aus", {{"typ", "bereit"}, {"laden_s", 0.5}}}}; }

// Polls `bedingung` until it holds or `frist` passes; the last answer.
inline bool warteBis(const std::function<bool()>& bedingung,
                     std::chrono::milliseconds frist = helferFrist) {
    const auto ende = std::chrono::steady_clock::now() + frist;
    while (!bedingung()) {
        if (std::chrono::steady_clock::now() > ende) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Stands in for the switch: keeps every state the block reports, and what else the test notes
// in the same sequence (to check orders across callbacks).
class Protokoll {
public:
    void notiere(std::string eintrag) {
        {
            std::lock_guard lock(sperre);
            m_eintraege.push_back(std::move(eintrag));
        }
        m_bedingung.notify_all();
    }

    void verbinde(Baustein& baustein) {
        baustein.setOnZustand([this](const BausteinZustand& zustand) {
            notiere(zustand.fall == BausteinZustand::Fall::bereit        ? "bereit"
                    : zustand.fall == BausteinZustand::Fall::gestoppt    ? "gestoppt"
                    : zustand.fall == BausteinZustand::Fall::ausgefallen ? "ausgefallen: " + zustand.grund
                                                                         : "startet");
        });
    }

    std::vector<std::string> eintraege() const {
        std::lock_guard lock(sperre);
        return m_eintraege;
    }

    // Waits until `anzahl` entries are in.
    bool warteAuf(std::size_t anzahl) {
        std::unique_lock lock(sperre);
        return m_bedingung.wait_for(lock, helferFrist,
                                    [&] { return m_eintraege.size() >= anzahl; });
    }

private:
    mutable std::mutex sperre;
    std::condition_variable m_bedingung;
    std::vector<std::string> m_eintraege;
};

}  // namespace tessora::test
