#pragma once
// The two statistics of the interpreter report over a run's sentence records: a summary group
// per direction and engine combination (count, marks, medians of scores and times) and a
// comparison group per direction, stage and pair of audible and comparison engine.
// Thread: any; pure functions of the copy of the records the report took. Nothing fails.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "NorvKamera/transcript/SatzProtokoll.h"

namespace tessora {

struct BerichtStatistik {
    struct Gruppe {
        std::string richtung;
        std::string sprache;
        std::string erkennen;  // "–" when the sentences have none
        std::string uebersetzen;
        std::string vorlesen;
        std::int64_t n = 0;
        std::int64_t markiert = 0;
        double markiertAnteil = 0;
        std::map<std::string, std::int64_t> zeichen;
        std::optional<double> rueckChrfP50;
        std::optional<double> sicherheitP50;
        std::optional<double> abstandP50;
        std::optional<double> abstandP90;  // of the per-sentence abstandP50
        std::optional<double> asrMsP50;
        std::optional<double> mtMsP50;

        friend bool operator==(const Gruppe&, const Gruppe&) = default;
    };

    struct VergleichGruppe {
        std::string richtung;
        std::string stufe;
        std::string hoerbar;  // "–" when the sentences record none
        std::string vergleich;
        std::int64_t n = 0;
        std::optional<double> uebereinstimmungP50;
        std::optional<double> hoerbarMsP50;
        std::optional<double> vergleichMsP50;

        friend bool operator==(const VergleichGruppe&, const VergleichGruppe&) = default;
    };

    // The finite values' element at min(c − 1, trunc(p · c)) after sorting, rounded to three
    // decimals (halves away from zero); none when no finite value is there.
    static std::optional<double> perzentil(const std::vector<std::optional<double>>& werte,
                                           double p);

    // Sorted by richtung, erkennen, uebersetzen.
    static std::vector<Gruppe> baueZusammenfassung(const std::vector<SatzProtokoll::Satz>& saetze);
    // Sorted by richtung, stufe, vergleich.
    static std::vector<VergleichGruppe> baueVergleiche(
        const std::vector<SatzProtokoll::Satz>& saetze);

    // Keys in snake case, absent values left out.
    static nlohmann::ordered_json encode(const Gruppe& gruppe);
    static nlohmann::ordered_json encode(const VergleichGruppe& gruppe);
};

}  // namespace tessora
