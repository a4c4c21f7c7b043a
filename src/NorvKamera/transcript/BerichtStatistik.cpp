/*
 * Condenses sentence records into two tables, one per combination of direction and names used, one
 * per comparison made at a stage. Both builders first sort pointers to the sentences into a map
 * whose key sets the grouping and the order, then work out counts and percentiles for each part.
 * The pointers refer to the caller's vector, which has to stay unchanged until the builder
 * returns. The encode functions turn one finished group into JSON and leave out figures that have
 * no value.
 */
#include "NorvKamera/transcript/BerichtStatistik.h"

#include <cmath>
#include <tuple>

#include <nlohmann/json.hpp>

#include "NorvKamera/interpreter/Quantil.h"

namespace tessora {

namespace {

// Stands in for a missing name inside the map keys, so such sentences form a group of their own.
// Its first UTF-8 byte is above ASCII, which sorts it behind ASCII names.
constexpr const char* keiner = "–";

std::string oderKeiner(const std::optional<std::string>& name) { return name.value_or(keiner); }

// Picks one field from each sentence through a member pointer. The median is just the default;
// another p gives another percentile. Empty values are passed on, as perzentil drops them.
template <class Feld>
std::optional<double> p50(const std::vector<const SatzProtokoll::Satz*>& saetze, Feld feld,
                          double p = 0.5) {
    std::vector<std::optional<double>> werte;
    werte.reserve(saetze.size());
    for (const SatzProtokoll::Satz* satz : saetze) werte.push_back(satz->*feld);
    return BerichtStatistik::perzentil(werte, p);
}

void optional(nlohmann::ordered_json& json, const char* key, const std::optional<double>& wert) {
    if (wert) json[key] = *wert;
}

// The fields one comparison stage reads.
struct Vergleichsstufe {
    const char* name;
    std::optional<std::string> SatzProtokoll::Satz::*vergleich;
    std::optional<std::string> SatzProtokoll::Satz::*hoerbar;
    std::optional<double> SatzProtokoll::Satz::*uebereinstimmung;  // none: no score
    std::optional<double> SatzProtokoll::Satz::*hoerbarMs;
    std::optional<double> SatzProtokoll::Satz::*vergleichMs;  // none: no time
};

using Satz = SatzProtokoll::Satz;
// The position in this table is part of the key in baueVergleiche, so reordering the rows reorders
// the report. A nullptr marks a figure the stage does not have and has to be tested before use.
const Vergleichsstufe stufen[] = {
    {"erkennen", &Satz::vergleichErkennen, &Satz::erkennen, &Satz::vergleichErkennenChrf,
     &Satz::asrMs, nullptr},
    {"uebersetzen", &Satz::vergleichUebersetzen, &Satz::uebersetzen,
     &Satz::vergleichUebersetzenChrf, &Satz::mtMs, &Satz::vergleichMtMs},
    {"vorlesen", &Satz::vergleichVorlesen, &Satz::vorlesen, nullptr, &Satz::ttsMs,
     &Satz::vergleichTtsMs},
};

}  // namespace

std::optional<double> BerichtStatistik::perzentil(const std::vector<std::optional<double>>& werte,
                                                  double p) {
    std::vector<double> endlich;
    endlich.reserve(werte.size());
    for (const auto& wert : werte) {
        // NaN has no place in an ordering, so one such value could spoil the rank of all the
        // others.
        if (wert && std::isfinite(*wert)) endlich.push_back(*wert);
    }
    if (endlich.empty()) return std::nullopt;
    return SatzProtokoll::gerundet(quantil(std::move(endlich), p), 3);
}

std::vector<BerichtStatistik::Gruppe> BerichtStatistik::baueZusammenfassung(
    const std::vector<SatzProtokoll::Satz>& saetze) {
    // The map's order is the sort order; vorlesen only splits groups.
    using Schluessel = std::tuple<std::string, std::string, std::string, std::string>;
    std::map<Schluessel, std::vector<const Satz*>> teile;
    for (const Satz& satz : saetze) {
        teile[{satz.richtung, oderKeiner(satz.erkennen), oderKeiner(satz.uebersetzen),
               oderKeiner(satz.vorlesen)}]
            .push_back(&satz);
    }
    std::vector<Gruppe> gruppen;
    gruppen.reserve(teile.size());
    for (const auto& [schluessel, teil] : teile) {
        Gruppe gruppe;
        // Assigns by position, so the fields have to stand in the order in which the key was built
        // above.
        std::tie(gruppe.richtung, gruppe.erkennen, gruppe.uebersetzen, gruppe.vorlesen) =
            schluessel;
        // The source language is not part of the key, so the group's first sentence in input order
        // decides it. A part exists only once a sentence was added, which makes front() valid here
        // and keeps n above zero for the division below.
        gruppe.sprache = teil.front()->quelle;
        gruppe.n = static_cast<std::int64_t>(teil.size());
        for (const Satz* satz : teil) {
            if (satz->markiert) ++gruppe.markiert;
            ++gruppe.zeichen[satz->zeichen];
        }
        gruppe.markiertAnteil =
            SatzProtokoll::gerundet(static_cast<double>(gruppe.markiert) /
                                        static_cast<double>(gruppe.n),
                                    3)
                .value_or(0);
        // These figures cover just the sentences that carry the value, while n counts them all:
        // with 10 sentences of which 4 have mtMs, n is 10 and the median rests on 4.
        gruppe.rueckChrfP50 = p50(teil, &Satz::rueckChrf);
        gruppe.sicherheitP50 = p50(teil, &Satz::sicherheit);
        gruppe.abstandP50 = p50(teil, &Satz::abstandP50);
        // Taken from the same per-sentence field as the line above, so it is a percentile over one
        // figure per sentence, not over the measurements behind it.
        gruppe.abstandP90 = p50(teil, &Satz::abstandP50, 0.9);
        gruppe.asrMsP50 = p50(teil, &Satz::asrMs);
        gruppe.mtMsP50 = p50(teil, &Satz::mtMs);
        gruppen.push_back(std::move(gruppe));
    }
    return gruppen;
}

std::vector<BerichtStatistik::VergleichGruppe> BerichtStatistik::baueVergleiche(
    const std::vector<SatzProtokoll::Satz>& saetze) {
    // The map's order is the sort order (the stage names sort in their stage order);
    // hoerbar only splits groups.
    using Schluessel = std::tuple<std::string, std::size_t, std::string, std::string>;
    std::map<Schluessel, std::vector<const Satz*>> teile;
    // A sentence enters one group for each stage that has a comparison. With comparisons for the
    // first and third stage it lands in two groups, under indices 0 and 2; with none it appears
    // nowhere. The counts of the groups therefore do not add up to the number of sentences.
    for (const Satz& satz : saetze) {
        for (std::size_t i = 0; i < std::size(stufen); ++i) {
            const auto& vergleich = satz.*stufen[i].vergleich;
            if (!vergleich) continue;
            teile[{satz.richtung, i, *vergleich, oderKeiner(satz.*stufen[i].hoerbar)}].push_back(
                &satz);
        }
    }
    std::vector<VergleichGruppe> gruppen;
    gruppen.reserve(teile.size());
    for (const auto& [schluessel, teil] : teile) {
        const Vergleichsstufe& stufe = stufen[std::get<1>(schluessel)];
        VergleichGruppe gruppe;
        gruppe.richtung = std::get<0>(schluessel);
        gruppe.stufe = stufe.name;
        gruppe.vergleich = std::get<2>(schluessel);
        gruppe.hoerbar = std::get<3>(schluessel);
        gruppe.n = static_cast<std::int64_t>(teil.size());
        // Reading a field through a null member pointer is undefined, hence the test. Without a
        // score the field is not set here.
        if (stufe.uebereinstimmung) gruppe.uebereinstimmungP50 = p50(teil, stufe.uebereinstimmung);
        gruppe.hoerbarMsP50 = p50(teil, stufe.hoerbarMs);
        if (stufe.vergleichMs) gruppe.vergleichMsP50 = p50(teil, stufe.vergleichMs);
        gruppen.push_back(std::move(gruppe));
    }
    return gruppen;
}

nlohmann::ordered_json BerichtStatistik::encode(const Gruppe& gruppe) {
    // An ordered object keeps its keys as inserted, so the order of the assignments is the order
    // in the output.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["richtung"] = gruppe.richtung;
    json["sprache"] = gruppe.sprache;
    json["erkennen"] = gruppe.erkennen;
    json["uebersetzen"] = gruppe.uebersetzen;
    json["vorlesen"] = gruppe.vorlesen;
    json["n"] = gruppe.n;
    json["markiert"] = gruppe.markiert;
    json["markiert_anteil"] = gruppe.markiertAnteil;
    json["zeichen"] = gruppe.zeichen;
    optional(json, "rueck_chrf_p50", gruppe.rueckChrfP50);
    optional(json, "sicherheit_p50", gruppe.sicherheitP50);
    optional(json, "abstand_p50", gruppe.abstandP50);
    optional(json, "abstand_p90", gruppe.abstandP90);
    optional(json, "asr_ms_p50", gruppe.asrMsP50);
    optional(json, "mt_ms_p50", gruppe.mtMsP50);
    return json;
}

nlohmann::ordered_json BerichtStatistik::encode(const VergleichGruppe& gruppe) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["richtung"] = gruppe.richtung;
    json["stufe"] = gruppe.stufe;
    // The audible name is written before the compared one, though the groups are sorted by the
    // compared one first.
    json["hoerbar"] = gruppe.hoerbar;
    json["vergleich"] = gruppe.vergleich;
    json["n"] = gruppe.n;
    optional(json, "uebereinstimmung_p50", gruppe.uebereinstimmungP50);
    optional(json, "hoerbar_ms_p50", gruppe.hoerbarMsP50);
    optional(json, "vergleich_ms_p50", gruppe.vergleichMsP50);
    return json;
}

}  // namespace tessora
