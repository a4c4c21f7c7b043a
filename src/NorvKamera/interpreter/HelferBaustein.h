#pragma once
// What the three helper blocks share: one helper process per block, owned for the block's life,
// with the common block operations forwarded to it. The process's state changes become the
// block's (so the switch's onZustand hears them), its kennung is the helper's greeting, and every
// stage message reaches the block's verarbeite. Both callbacks hold the block weakly.
// Thread: any; verarbeite and the state changes run on the process's reader or reaper thread.
// starte fails with the process's launch error as a ZudadavizerFehler.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "NorvKamera/interpreter/Baustein.h"
#include "NorvKamera/interpreter/HelferProzess.h"
#include "NorvKamera/interpreter/ZudadavizerKonfig.h"
#include "base/Expected.h"

namespace tessora {

// Stufenbaustein is ErkennenBaustein, UebersetzenBaustein or VorlesenBaustein.
template <class Stufenbaustein>
class HelferBaustein : public Stufenbaustein,
                       public std::enable_shared_from_this<HelferBaustein<Stufenbaustein>> {
public:
    using Prozess = std::shared_ptr<HelferProzess>;

    // Resolves `definition` for quelle → ziel with its program inside `orte` and makes its
    // process under `prozessName`, subordinate for a comparison engine.
    static base::Expected<Prozess, ZudadavizerFehler> baueProzess(
        std::string prozessName, const ZudadavizerKonfig::Baustein& definition,
        std::string_view quelle, std::string_view ziel, bool vergleich, const HelferOrte& orte,
        HelferProzess::Grenzen grenzen = {});
    // The entry's name + " " + quelle + "→" + ziel, + " (Vergleich)" for a comparison engine.
    static std::string prozessName(const std::string& name, std::string_view quelle,
                                   std::string_view ziel, bool vergleich);

    std::string kennung() const override { return m_prozess->kennung(); }
    void setNachrangig(bool nachrangig) override;

    // Connects the process's callbacks and launches it; a block stopped before does nothing.
    base::Expected<void, ZudadavizerFehler> starte() override;
    void stoppe() override;

    const Prozess& prozess() const { return m_prozess; }

protected:
    HelferBaustein(std::string name, Prozess prozess);

    // A stage message: any typ the process does not handle itself.
    virtual void verarbeite(const nlohmann::json& nachricht) = 0;
    // After the switch heard of the failure, and after stoppe: what the block still owes its
    // callers is answered with no result.
    virtual void gibAllesAuf() {}

private:
    const Prozess m_prozess;
};

}  // namespace tessora
