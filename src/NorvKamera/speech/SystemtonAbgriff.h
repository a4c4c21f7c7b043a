#pragma once
// A tap of the meeting program's sound as its follower and its owner see it: which programs it
// takes (prefixes of their identifiers, or "pid:" + a process id), whether it mutes their own
// output, what it taps now, start and stop, and the counters of what it delivered. The real
// tap is SystemtonQuelle; tests and the interpreter probe bring their own.
// Thread: starte, stoppe and passendePids on the shared system-audio queue; prozesse, laeuft
// and zaehlerAbholen from any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "base/Expected.h"
#include "NorvKamera/interpreter/ZudadavizerFehler.h"

namespace tessora {

class SystemtonAbgriff {
public:
    struct Zaehler {
        std::int64_t rahmen = 0;
        float spitze = 0;
    };

    // A tapped program: the identifier texts name it by, and its process id (0 when unknown).
    struct Prozess {
        std::string kennung;
        std::int32_t pid = 0;

        bool operator==(const Prozess&) const = default;
    };

    virtual ~SystemtonAbgriff() = default;

    virtual const std::vector<std::string>& praefixe() const = 0;
    virtual bool stumm() const = 0;
    // The programs tapped now, in the order the graph listed them; empty while none runs.
    virtual std::vector<Prozess> prozesse() const = 0;

    // Builds the tap afresh: false, with nothing made, when no program matches; true when it
    // runs; the audio system's error otherwise (what was half made is gone again).
    virtual base::Expected<bool, ZudadavizerFehler> starte() = 0;
    // Tears everything down; safe when nothing runs, and twice.
    virtual void stoppe() = 0;
    // The process ids of the programs that match now, ascending.
    virtual std::vector<std::int32_t> passendePids() = 0;

    // Frames and peak since the last call, then both reset; (0, 0) while no tap runs.
    virtual Zaehler zaehlerAbholen() = 0;
    virtual bool laeuft() const = 0;
};

}  // namespace tessora
