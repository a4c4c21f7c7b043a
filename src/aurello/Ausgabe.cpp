/*
 * Builds the JSON objects of the output lines and writes them. The builders keep no state;
 * zeileVon assembles a recognition line with wortObjekt and sicherheit, and Ausgabe::schreibe
 * passes a finished object on with the lock and the descriptor. Only word values and the mean
 * confidence are rounded here; the other times go out as the caller gives them.
 */
#include "aurello/Ausgabe.h"
#include <nlohmann/json.hpp>

#include <cmath>

#include "helper-line/HelperLine.h"

namespace aurello {

using nlohmann::json;

double runde3(double wert) { return std::round(wert * 1000) / 1000; }

json halloZeile(const std::string& version, const std::string& sprache) {
    return {{"typ", "hallo"},
            {"protokoll", 1},
            {"stufe", "erkennen"},
            {"baustein", "parakeet-tdt-0.6b-v3"},
            {"version", version},
            {"sprache", sprache}};
}

json bereitZeile(double ladenS, const std::string& sprache) {
    return {{"typ", "bereit"}, {"laden_s", ladenS}, {"sprache", sprache}};
}

json endeZeile(double t) { return {{"typ", "ende"}, {"t", t}}; }

json wortObjekt(const Wort& wort, double eu) {
    // JSON has no NaN or infinity, so a non-finite value is written as 0.
    const double s = wort.s;
    return {{"w", wort.w},
            {"a", runde3(wort.a)},
            {"e", runde3(wort.e)},
            {"eu", runde3(eu)},
            {"s", std::isfinite(s) ? json(runde3(s)) : json(0)}};
}

double sicherheit(const std::vector<Wort>& woerter) {
    // A non-finite value adds nothing but still counts in the divisor: 0.9, NaN and 0.6 give 1.5 /
    // 3 = 0.5.
    double summe = 0;
    for (const auto& wort : woerter) {
        const double s = wort.s;
        if (std::isfinite(s)) summe += s;
    }
    return runde3(summe / static_cast<double>(woerter.size()));
}

json zeileVon(const Erkennungszeile& zeile) {
    json woerter = json::array();
    // eu is indexed in step with woerter, so the caller must supply at least as many entries.
    for (std::size_t i = 0; i < zeile.woerter.size(); ++i) {
        woerter.push_back(wortObjekt(zeile.woerter[i], zeile.eu[i]));
    }
    return {{"typ", zeile.typ},   {"t", zeile.t},
            {"bis", zeile.bis},   {"seg", zeile.seg},
            {"rechen", zeile.rechen}, {"n", zeile.n},
            {"sicherheit", sicherheit(zeile.woerter)}, {"woerter", std::move(woerter)}};
}

void Ausgabe::schreibe(const json& zeile) {
    // invalid UTF-8 from the command line or a model file is written as U+FFFD
    (void)tessora::helperline::schreibeZeile(zeile, &m_sperre, m_aus);
}

void Ausgabe::meldeFatal(const std::string& text) {
    tessora::helperline::meldeDiagnose("aurello", text, m_fehler);
    schreibe({{"typ", "fehler"}, {"text", text}, {"fatal", true}});
}

}  // namespace aurello
