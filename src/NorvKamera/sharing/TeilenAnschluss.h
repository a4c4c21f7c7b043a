#pragma once
// The sharing connection as the interpreter sees it: the sharing host attaches to the hearing
// direction (its language pair and weak callbacks on its sentence, piece and audio hooks) and
// is told the shared language pair, which the interpreter clears when that direction stops.
// Interface until the sharing subsystem arrives; the controller hands one to every interpreter.
// Thread: main.

#include <memory>
#include <optional>

#include "NorvKamera/interpreter/SprachRichtung.h"

namespace tessora {

class ZudadavizerKanal;

class TeilenAnschluss {
public:
    virtual ~TeilenAnschluss() = default;

    // Before the direction starts; the host keeps it weakly.
    virtual void anschliessen(const std::shared_ptr<ZudadavizerKanal>& hoeren) = 0;
    // None clears the shared pair.
    virtual void setzeRichtung(const std::optional<SprachRichtung>& paar) = 0;
};

}  // namespace tessora
