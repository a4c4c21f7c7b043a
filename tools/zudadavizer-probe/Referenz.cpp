// The measurement against the spoken text; see Referenz.h.
#include "Referenz.h"

#include <algorithm>
#include <fstream>

#include "NorvKamera/interpreter/Quantil.h"
#include "NorvKamera/interpreter/Weiche.h"
#include "NorvKamera/interpreter/ZudadavizerKanal.h"
#include "Wortfehler.h"

namespace zudadavizerprobe {

namespace {

// A missing time prints as a dash, so it can't be mistaken for a latency of zero.
std::string sekunden(const std::optional<double>& s) {
    return s ? tessora::zahlText(2, *s) + " s" : "–";
}

}  // namespace

// Lines are returned as written, with case and punctuation, because wortfehler normalises them
// later. A readable file without any words gives an empty list, not an error.
tessora::base::Expected<std::vector<std::string>, std::string> leseReferenz(
    const std::filesystem::path& pfad) {
    std::ifstream datei(pfad);
    if (!datei) return tessora::base::unexpected("Referenz nicht lesbar: " + pfad.string());
    std::vector<std::string> zeilen;
    for (std::string zeile; std::getline(datei, zeile);) {
        if (!vergleichsWoerter(zeile).empty()) zeilen.push_back(zeile);
    }
    return zeilen;
}

// The callback holds the notes by shared ownership and not this object, so a sound that arrives
// after the hook is gone still writes to live memory. The direction itself is held weakly, so the
// hook doesn't prolong its life.
void TonAnschluss::anschliessen(const std::shared_ptr<tessora::ZudadavizerKanal>& hoeren) {
    m_hoeren = hoeren;
    hoeren->onStueckTon = [notizen = m_notizen](std::int64_t satz, std::int64_t,
                                                std::span<const float>, const std::string&,
                                                bool) {
        const double jetzt = tessora::base::HostClock::monotonicSeconds();
        const std::lock_guard lock(notizen->sperre);
        // Only the first sound of a sentence counts: with pieces of sentence 3 at 10.2 s and 10.9
        // s, the entry stays at 10.2. The time is taken before the lock, so waiting for it doesn't
        // count as latency.
        notizen->ersterTon.try_emplace(satz, jetzt);
    };
}

bool TonAnschluss::bereit() const {
    const std::shared_ptr<tessora::ZudadavizerKanal> hoeren = m_hoeren.lock();
    if (!hoeren) return false;
    const auto weichen = hoeren->weichen();
    // all_of is true for an empty list, so a direction without stages has to be ruled out
    // separately.
    return !weichen.empty() &&
           std::all_of(weichen.begin(), weichen.end(),
                       [](const auto& weiche) { return weiche->stand().aktivBereit; });
}

std::map<std::int64_t, double> TonAnschluss::ersteToene() const {
    const std::lock_guard lock(m_notizen->sperre);
    return m_notizen->ersterTon;
}

std::string referenzBericht(const std::vector<tessora::SatzProtokoll::Satz>& saetze,
                            const std::map<std::int64_t, double>& ersteToene,
                            const std::vector<std::string>& referenz, double wandMinusHost) {
    // These point into saetze, which must stay unchanged until the report is built.
    std::vector<const tessora::SatzProtokoll::Satz*> erkannt;
    for (const tessora::SatzProtokoll::Satz& satz : saetze) {
        if (satz.kanal == "hoeren" && satz.textQuelle && !satz.textQuelle->empty()) {
            erkannt.push_back(&satz);
        }
    }
    std::sort(erkannt.begin(), erkannt.end(),
              [](const auto* a, const auto* b) { return a->satz < b->satz; });

    std::string bericht;
    std::string gehoert;
    for (const tessora::SatzProtokoll::Satz* satz : erkannt) {
        std::optional<double> zumTon;
        std::optional<double> hoerbar;
        if (satz->euBis) {
            if (const auto ton = ersteToene.find(satz->satz); ton != ersteToene.end()) {
                zumTon = ton->second - *satz->euBis;
            }
            // stimmeBeginn is wall time while euBis is host time, so euBis is shifted first. With
            // euBis 100.0, wandMinusHost 1000.0 and stimmeBeginn 1102.5, the voice was audible
            // after 2.5 s. zumTon needs no shift, as both its times are host seconds.
            if (satz->stimmeBeginn) hoerbar = *satz->stimmeBeginn - (*satz->euBis + wandMinusHost);
        }
        bericht += "Satz " + std::to_string(satz->satz) + "\n";
        bericht += "  erkannt: " + *satz->textQuelle + "\n";
        bericht += "  übersetzt: " + satz->textZiel.value_or("") + "\n";
        bericht += "  Satzende → Ton: " + sekunden(zumTon) + "\n";
        bericht += "  hörbar nach: " + sekunden(hoerbar) + "\n";
        gehoert += *satz->textQuelle + "\n";
    }
    std::string gesprochen;
    for (const std::string& zeile : referenz) gesprochen += zeile + "\n";
    // The texts are compared as a whole, so a recogniser that splits sentences differently from
    // the reference isn't charged for it. The line breaks keep the last word of one sentence apart
    // from the first word of the next.
    bericht += werText(wortfehler(gesprochen, gehoert)) + "\n";
    return bericht;
}

}  // namespace zudadavizerprobe
