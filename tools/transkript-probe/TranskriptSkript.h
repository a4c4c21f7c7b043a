#pragma once
// What transkript-probe plays: the transcript settings, the wall time the script starts at, and
// timed events: the interpreter's directions coming and going, the consent, start and stop, a
// change of the transcript languages, and sentences and translations per speaker.
// Thread: any; a plain value.

#include <cstdint>
#include <string>
#include <vector>

#include "base/Expected.h"

namespace transkriptprobe {

struct Ereignis {
    enum class Art { zudadavizer, zustimmung, start, stopp, sprachen, satz, uebersetzung };

    double nachS = 0;  // seconds after the script's start
    Art art = Art::satz;
    // zudadavizer: which directions the interpreter runs (both false: it stops).
    bool hoeren = false;
    bool sprechen = false;
    // sprachen: the transcript settings' languages.
    std::string eigen;
    std::string fremd;
    // satz, uebersetzung.
    std::string sprecher;  // "ich" or "andere"
    std::int64_t satz = 0;
    std::string text;
    double dauerS = 0;  // satz: how long ago the sentence began
};

struct Skript {
    double beginn = 0;  // wall seconds of the script's start (the manual clock's)
    std::string eigen = "de";
    std::string fremd = "en";
    std::vector<Ereignis> ereignisse;  // in time order
};

// The German error text when the file cannot be read or is no script.
tessora::base::Expected<Skript, std::string> leseSkript(const std::string& pfad);

}  // namespace transkriptprobe
