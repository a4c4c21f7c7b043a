#pragma once
// aurello's protocol lines on standard output, each written whole under the output lock, and
// the fatal path's two lines. Failed writes (a closed output) are dropped: the helper runs on.
// Thread: any; the output lock is never taken while Eingang's `sperre` is held.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json_fwd.hpp>

#include "aurello/Woerter.h"

namespace aurello {

// Halves away from zero: 0.0625 → 0.063, −0.0625 → −0.063.
double runde3(double wert);

// One recognition line, as the segmenter hands it over.
struct Erkennungszeile {
    std::string typ;  // "teil" or "final"
    double t = 0;
    double bis = 0;
    double seg = 0;
    double rechen = 0;
    std::int64_t n = 0;
    std::vector<Wort> woerter;
    std::vector<double> eu;  // per word: host seconds at which the audio at its end arrived
};

nlohmann::json halloZeile(const std::string& version, const std::string& sprache);
nlohmann::json bereitZeile(double ladenS, const std::string& sprache);
nlohmann::json zeileVon(const Erkennungszeile& zeile);
nlohmann::json endeZeile(double t);
nlohmann::json wortObjekt(const Wort& wort, double eu);
// Mean confidence, a non-finite one counting as 0, rounded.
double sicherheit(const std::vector<Wort>& woerter);

class Ausgabe {
public:
    explicit Ausgabe(int aus = STDOUT_FILENO, int fehler = STDERR_FILENO)
        : m_aus(aus), m_fehler(fehler) {}
    Ausgabe(const Ausgabe&) = delete;
    Ausgabe& operator=(const Ausgabe&) = delete;

    void schreibe(const nlohmann::json& zeile);
    // "aurello: " + text on standard error, then the fatal "fehler" line.
    void meldeFatal(const std::string& text);

private:
    std::mutex m_sperre;
    int m_aus;
    int m_fehler;
};

}  // namespace aurello
