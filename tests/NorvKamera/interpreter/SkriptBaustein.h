#pragma once
// What the scripted engines share: a start that succeeds or fails as the test says, state
// changes on demand, and counts of starte() and stoppe() calls. The engines stay startet after
// a successful start unless `bereitBeimStart` is set. Used by the switch, direction and factory
// tests. Thread: any; the script's fields are atomic or set before the engine is handed out.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "NorvKamera/interpreter/Baustein.h"

namespace tessora::test {

template <class Basis>
class SkriptBaustein : public Basis {
public:
    SkriptBaustein(std::string name, std::string kennung = {})
        : Basis(name, kennung.empty() ? "Skript " + name : std::move(kennung)) {}

    // Set before the engine is started.
    std::optional<std::string> startFehler;
    bool bereitBeimStart = false;

    base::Expected<void, ZudadavizerFehler> starte() override {
        ++gestartet;
        if (startFehler) return base::unexpected(ZudadavizerFehler::baustein(*startFehler));
        if (bereitBeimStart) this->wechsle(BausteinZustand::bereit());
        return {};
    }

    void stoppe() override {
        ++gestoppt;
        this->wechsle(BausteinZustand::gestoppt());
    }

    // The test's own moves.
    void werdeBereit() { this->wechsle(BausteinZustand::bereit()); }
    void fallAus(std::string grund) { this->wechsle(BausteinZustand::ausgefallen(std::move(grund))); }
    void setzeKennung(std::string kennung) { Basis::setzeKennung(std::move(kennung)); }

    std::atomic<int> gestartet{0};
    std::atomic<int> gestoppt{0};
};

}  // namespace tessora::test
