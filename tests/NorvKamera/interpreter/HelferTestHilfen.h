#pragma once
// What the helper-block tests share beside FakeHelferLauf.h (hallo, bereit, SIGPIPE ignored): a
// helper process over the scripted fake helper for a block to own, a recorder of state reports,
// and waiting for a condition with a generous bound (the CI machine is loaded). Thread: the recorder is filled from the process's threads and read by the test.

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
#include "FakeHelferLauf.h"
#include "NorvKamera/interpreter/HelferProzess.h"
#include "WaitUntil.h"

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

// Polls `bedingung` until it holds or `frist` passes.
inline bool warteBis(const std::function<bool()>& bedingung,
                     std::chrono::milliseconds frist = helferFrist) {
    return waitUntil(bedingung, frist, Sleep{std::chrono::milliseconds(5)});
}

// Values a block hands to its callbacks, collected in order. A handle: copies share the list,
// and the callbacks hold it, so a callback that comes late (a helper's reader thread may hold the
// block a moment after the test let it go) never touches a dead test.
template <class T>
class Liste {
public:
    std::function<void(const T&)> nimm() const {
        return [inhalt = m_inhalt](const T& wert) {
            {
                std::lock_guard lock(inhalt->sperre);
                inhalt->werte.push_back(wert);
            }
            inhalt->bedingung.notify_all();
        };
    }
    void fuegeAn(const T& wert) const { nimm()(wert); }

    std::vector<T> werte() const {
        std::lock_guard lock(m_inhalt->sperre);
        return m_inhalt->werte;
    }
    std::size_t anzahl() const {
        std::lock_guard lock(m_inhalt->sperre);
        return m_inhalt->werte.size();
    }
    // Waits until `anzahl` values are in.
    bool warteAuf(std::size_t anzahl) const {
        std::unique_lock lock(m_inhalt->sperre);
        return m_inhalt->bedingung.wait_for(
            lock, helferFrist, [&] { return m_inhalt->werte.size() >= anzahl; });
    }

private:
    struct Inhalt {
        std::mutex sperre;
        std::condition_variable bedingung;
        std::vector<T> werte;
    };
    std::shared_ptr<Inhalt> m_inhalt = std::make_shared<Inhalt>();
};

// Stands in for the switch: every state the block reports as text, in one sequence with what
// else the test notes (to check orders across callbacks).
class Protokoll : public Liste<std::string> {
public:
    void notiere(const std::string& eintrag) const { fuegeAn(eintrag); }

    void verbinde(Baustein& baustein) const {
        baustein.setOnZustand([melde = nimm()](const BausteinZustand& zustand) {
            melde(zustand.fall == BausteinZustand::Fall::bereit        ? "bereit"
                  : zustand.fall == BausteinZustand::Fall::gestoppt    ? "gestoppt"
                  : zustand.fall == BausteinZustand::Fall::ausgefallen ? "ausgefallen: " + zustand.grund
                                                                       : "startet");
        });
    }
    std::vector<std::string> eintraege() const { return werte(); }
};

}  // namespace tessora::test
