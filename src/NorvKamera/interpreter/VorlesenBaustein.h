#pragma once
// A speech block: speaks a text at a speed factor (1 = the voice's base speed) and returns the
// 48 kHz samples synchronously, or no result when synthesis failed or timed out.
// Thread: sprich blocks the calling queue (the direction's speech queues); each implementation
// bounds the wait. Calls may overlap.

#include <optional>
#include <string>

#include "NorvKamera/interpreter/Baustein.h"
#include "NorvKamera/interpreter/SprechErgebnis.h"

namespace tessora {

class VorlesenBaustein : public Baustein {
public:
    virtual std::optional<SprechErgebnis> sprich(const std::string& text, double tempo) = 0;

protected:
    VorlesenBaustein(std::string name, std::string kennung)
        : Baustein(std::move(name), Stufe::vorlesen, std::move(kennung)) {}
};

}  // namespace tessora
