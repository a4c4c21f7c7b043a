#pragma once
// The tap of the meeting programs' sound: it takes the programs whose application identifier
// begins with one of the prefixes (or "pid:" + process number), writes their mix at 16 kHz
// into the recognition ring and at 48 kHz into the original ring, and can mute their own
// output meanwhile. The interpreter creates one for its hearing direction; its follower
// creates, recreates and stops the actual tap.
// Interface until the audio-routing subsystem arrives; the interpreter reaches its source only
// through a factory, so tests and the probe pass their own.
// Thread: zaehlerAbholen and laeuft from any thread, under the source's own lock.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "NorvKamera/sharing/TonRing.h"

namespace tessora {

class SystemtonQuelle {
public:
    struct Zaehler {
        std::int64_t rahmen = 0;
        float spitze = 0;
    };

    // What a source is created with.
    struct Einstellung {
        std::vector<std::string> praefixe;
        std::shared_ptr<TonRing> erkennung;  // 16 kHz
        std::shared_ptr<TonRing> original;   // 48 kHz, or none
        bool stumm = true;                   // mute the tapped programs' own output
    };

    virtual ~SystemtonQuelle() = default;

    // Frames and peak since the last call, then both reset; (0, 0) while no tap runs.
    virtual Zaehler zaehlerAbholen() = 0;
    // Whether a tap runs now.
    virtual bool laeuft() const = 0;
};

}  // namespace tessora
