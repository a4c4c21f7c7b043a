/*
 * Carries samples to the helper and turns its answers into recognitions. fuettere writes to the
 * process, and replies come back later on another thread through verarbeite, which converts them
 * with erkennungAus and reports them. The converters are static and keep no state, and a missing
 * field gets a default instead of discarding the message.
 */
#include "NorvKamera/interpreter/HelferErkenner.h"

#include <algorithm>
#include <utility>

#include "NorvKamera/interpreter/HelferWerte.h"
#include "base/HostClock.h"

namespace tessora {

HelferErkenner::HelferErkenner(std::string name, Prozess prozess)
    : HelferBaustein(std::move(name), std::move(prozess)) {}

void HelferErkenner::fuettere(const float* proben, std::int64_t anzahl, double) {
    // The count of samples taken is ignored, so the rest is lost. If a subordinate helper's pipe
    // accepts three chunks of 128 out of 1000 samples, 384 arrive and 616 are dropped.
    prozess()->schreibeAudio(proben, anzahl);
}

std::optional<ErkanntesWort> HelferErkenner::wortAus(const nlohmann::json& wort) {
    std::optional<std::string> w = helferText(wort, "w");
    if (!w) return std::nullopt;
    ErkanntesWort ergebnis;
    ergebnis.w = std::move(*w);
    ergebnis.a = helferZahl(wort, "a").value_or(0);
    ergebnis.e = helferZahl(wort, "e").value_or(0);
    ergebnis.eu = helferZahl(wort, "eu").value_or(0);
    // Stays optional, so a missing value remains distinct from a reported 0.
    ergebnis.s = helferZahl(wort, "s");
    return ergebnis;
}

std::optional<Erkennung> HelferErkenner::erkennungAus(const nlohmann::json& nachricht) {
    const std::optional<std::string> typ = helferText(nachricht, "typ");
    // An absent typ compares unequal to both strings and is turned away here as well.
    if (typ != "teil" && typ != "final") return std::nullopt;
    Erkennung erkennung;
    erkennung.final = typ == "final";
    erkennung.n = helferGanzzahl(nachricht, "n").value_or(0);
    const std::optional<double> t = helferZahl(nachricht, "t");
    erkennung.t = t ? *t : base::HostClock::monotonicSeconds();
    erkennung.bis = helferZahl(nachricht, "bis").value_or(0);
    erkennung.seg = helferZahl(nachricht, "seg").value_or(0);
    erkennung.rechenS = helferZahl(nachricht, "rechen").value_or(0);
    erkennung.sicherheit = helferZahl(nachricht, "sicherheit");
    const auto woerter = nachricht.find("woerter");
    // One non-object empties the whole list: [{"w":"a"}, 3] gives no words, while [{"w":"a"}, {}]
    // gives one. The recognition itself is returned either way.
    if (woerter != nachricht.end() && woerter->is_array() &&
        std::all_of(woerter->begin(), woerter->end(),
                    [](const nlohmann::json& w) { return w.is_object(); })) {
        for (const nlohmann::json& w : *woerter) {
            if (std::optional<ErkanntesWort> wort = wortAus(w)) {
                erkennung.woerter.push_back(std::move(*wort));
            }
        }
    }
    return erkennung;
}

void HelferErkenner::verarbeite(const nlohmann::json& nachricht) {
    if (const std::optional<Erkennung> erkennung = erkennungAus(nachricht)) {
        meldeErkennung(*erkennung);
    }
}

}  // namespace tessora
