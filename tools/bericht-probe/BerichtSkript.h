#pragma once
// The script of bericht-probe: timed events for one sentence log, read from JSON.
//
//   {"ende": 40, "kennungen": {"A": "A 1.0"}, "konfig": {…interpreter configuration…},
//    "ereignisse": [
//      {"t": 0.5, "satz": {"kanal": "hoeren", "quelle": "en", "ziel": "de", "satz": 1,
//                         "felder": {"erkennen": "A", "zeit": true, "sicherheit": "NaN"}}},
//      {"t": 1, "wechsel": {"kanal": "hoeren", "quelle": "en", "ziel": "de",
//                           "stufe": "erkennen", "nach": "A", "grund": "Start"}},
//      {"t": 2, "rueck": {"kanal": "hoeren", "satz": 1, "text": "hello"}},
//      {"t": 3, "vergleichswoerter": {"kanal": "hoeren", "name": "B",
//                                     "woerter": [{"w": "hallo", "eu": 0.2}]}},
//      {"t": 4, "vergleich": {"kanal": "hoeren"}}]}
//
// "felder" uses the log line's keys; "zeit" and "stimme_beginn" true mean the event's moment,
// "eu_von" and "eu_bis" (and a word's "eu") are seconds of host time after it, and a real may
// be written "NaN", "Infinity" or "-Infinity", as engines sometimes report.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "NorvKamera/interpreter/ErkanntesWort.h"
#include "NorvKamera/interpreter/Stufe.h"
#include "NorvKamera/interpreter/ZudadavizerKonfig.h"
#include "base/Expected.h"

namespace tessora::berichtprobe {

struct Ereignis {
    enum class Art { satz, wechsel, rueck, vergleichsWoerter, vergleich };

    double t = 0;
    Art art = Art::satz;
    std::string kanal;
    std::string quelle;
    std::string ziel;
    std::int64_t satz = 0;
    nlohmann::json felder;  // Art::satz
    Stufe stufe = Stufe::erkennen;
    std::optional<std::string> von;
    std::optional<std::string> nach;
    std::string grund;
    std::optional<std::string> text;     // Art::rueck
    std::string name;                    // Art::vergleichsWoerter
    std::vector<ErkanntesWort> woerter;  // eu relative to t
};

struct Skript {
    double ende = 0;
    ZudadavizerKonfig konfig;
    std::map<std::string, std::string> kennungen;
    std::vector<Ereignis> ereignisse;  // in time order
};

struct SkriptFehler {
    bool keinJson = false;  // unreadable or not JSON at all, rather than wrong content
    std::string text;       // what is wrong and where
};

base::Expected<Skript, SkriptFehler> leseSkript(const std::string& pfad);

}  // namespace tessora::berichtprobe
