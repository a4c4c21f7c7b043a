#pragma once
// One partial or final recognition result of a building block. Times: t is the host-clock time
// the result was produced; bis and seg are audio-timeline seconds; rechenS is never negative.
// Thread: any; a plain value.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "NorvKamera/interpreter/ErkanntesWort.h"

namespace tessora {

struct Erkennung {
    bool final = false;  // false: a later result of the same segment replaces this one
    std::int64_t n = 0;  // running number within the building block
    double t = 0;
    double bis = 0;      // end of the recognised audio
    double seg = 0;      // start of the segment; the same for all results of one segment
    double rechenS = 0;  // from the arrival of the audio at bis until the result
    std::optional<double> sicherheit;
    std::vector<ErkanntesWort> woerter;

    // The words joined by single blanks; empty without words.
    std::string text() const;

    friend bool operator==(const Erkennung&, const Erkennung&) = default;
};

}  // namespace tessora
