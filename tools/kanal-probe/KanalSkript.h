#pragma once
// What kanal-probe plays: the configuration of one direction and the recognitions that arrive,
// each with the seconds after the start it arrives at and the translation the scripted
// translator answers with; and the scripted engines that play it: the tests' recogniser and
// tone voice, and a translator that answers every final result with one piece and its end.
// Thread: the factory is called by the switches; the engines answer on any thread.

#include <string>
#include <vector>

#include "NorvKamera/interpreter/SkriptErkenner.h"  // the tests' scripted recogniser
#include "NorvKamera/interpreter/Weiche.h"
#include "NorvKamera/interpreter/ZudadavizerKonfig.h"
#include "base/Expected.h"

namespace kanalprobe {

struct Skript {
    struct Erkennung {
        double nachS = 0;
        std::vector<std::string> woerter;
        // What the translator answers; the words themselves when empty.
        std::vector<std::string> uebersetzung;
    };

    std::string kanal = "hoeren";
    std::string quelle;  // the configuration's pair when the script names none
    std::string ziel;
    tessora::ZudadavizerKonfig konfig;
    std::vector<Erkennung> erkennungen;
    // How long to go on playing once the output area is empty.
    double nachlaufS = 0.5;
};

// The German error text when the file cannot be read or is no script.
tessora::base::Expected<Skript, std::string> leseSkript(const std::string& pfad);

// Builds the scripted engine of each configured block by its stage; every engine is ready as
// soon as it starts. The script must outlive the factory.
tessora::Weiche::Fabrik skriptFabrik(const Skript& skript);

}  // namespace kanalprobe
