#pragma once
// What the scripted engines share: a start that succeeds or fails as the test says, state
// changes on demand, and counts of starte() and stoppe() calls. The engines stay startet after
// a successful start unless `bereitBeimStart` is set. `Skript` reaches these moves whatever the
// stage. Used by the switch, direction and factory tests.
// Thread: any; the script's settings are set before the engine is handed out.

#include <atomic>
#include <optional>
#include <string>

#include "NorvKamera/interpreter/Baustein.h"

namespace tessora::test {

class Skript {
public:
    virtual ~Skript() = default;
    virtual void werdeBereit() = 0;
    virtual void fallAus(std::string grund) = 0;
    virtual void setzeKennung(std::string kennung) = 0;
    virtual int gestartet() const = 0;
    virtual int gestoppt() const = 0;

    // Set before the engine is started.
    std::optional<std::string> startFehler;
    bool bereitBeimStart = false;
};

template <class Basis>
class SkriptBaustein : public Basis, public Skript {
public:
    explicit SkriptBaustein(std::string name, std::string kennung = {})
        : Basis(name, kennung.empty() ? "Skript " + name : std::move(kennung)) {}

    base::Expected<void, ZudadavizerFehler> starte() override {
        ++m_gestartet;
        // A stopped block starts nothing.
        if (this->zustand().istFinal()) return {};
        if (startFehler) return base::unexpected(ZudadavizerFehler::baustein(*startFehler));
        if (bereitBeimStart) this->wechsle(BausteinZustand::bereit());
        return {};
    }

    void stoppe() override {
        ++m_gestoppt;
        this->wechsle(BausteinZustand::gestoppt());
    }

    void werdeBereit() override { this->wechsle(BausteinZustand::bereit()); }
    void fallAus(std::string grund) override {
        this->wechsle(BausteinZustand::ausgefallen(std::move(grund)));
    }
    void setzeKennung(std::string kennung) override { Basis::setzeKennung(std::move(kennung)); }
    int gestartet() const override { return m_gestartet; }
    int gestoppt() const override { return m_gestoppt; }

private:
    std::atomic<int> m_gestartet{0};
    std::atomic<int> m_gestoppt{0};
};

}  // namespace tessora::test
