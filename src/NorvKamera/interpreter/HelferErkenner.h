#pragma once
// The recognition block over aurello: the direction's 16 kHz samples go to the helper's input
// unchanged, its "teil" and "final" lines come back as Erkennung values through onErkennung.
// A comparison engine's audio never blocks the feeder (the process drops what the pipe refuses).
// Thread: fuettere on the feeder thread; onErkennung on the process's output reader thread.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "NorvKamera/interpreter/ErkennenBaustein.h"
#include "NorvKamera/interpreter/HelferBaustein.h"

namespace tessora {

class HelferErkenner final : public HelferBaustein<ErkennenBaustein> {
public:
    // `prozess` is resolved and named by the engine factory, subordinate for comparison.
    HelferErkenner(std::string name, Prozess prozess);

    // The host time stays here: the helper stamps its own arrival times.
    void fuettere(const float* proben, std::int64_t anzahl, double hostZeit) override;

    // A "teil" or "final" message as a recognition; none for any other typ. Without "t" the
    // result is stamped with the current host time; a "woerter" list holding anything but
    // objects counts as absent.
    static std::optional<Erkennung> erkennungAus(const nlohmann::json& nachricht);
    // One word object; none without a text "w".
    static std::optional<ErkanntesWort> wortAus(const nlohmann::json& wort);

private:
    void verarbeite(const nlohmann::json& nachricht) override;
};

}  // namespace tessora
