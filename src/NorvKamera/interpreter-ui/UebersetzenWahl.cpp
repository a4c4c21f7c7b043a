/*
 * Holds the rules of a translation choice: which languages the available pairs allow, how a choice
 * is fitted to them, and how it goes to JSON and back. Both option lists build on partner, and
 * angepasst replaces a language only when it is missing from its list. An unset sprechZielWahl
 * stands for fremd, and both angepasst and the decoder turn an equal value back into unset. The
 * decoder fails only when the value is no object.
 */
#include "NorvKamera/interpreter-ui/UebersetzenWahl.h"

#include <algorithm>
#include <cmath>

#include "base/JsonReading.h"

namespace tessora {

double UebersetzenWahl::pegelStufe(double db) {
    // Must come first: NaN passes through round and clamp unchanged.
    if (std::isnan(db)) {
        return standardDB;
    }
    if (std::isinf(db)) {
        return db < 0 ? stummDB : lautestesDB;
    }
    // std::round rounds halves away from zero, as the rule wants (-7.5 → -9).
    const double stufe = std::round(db / 3) * 3;
    // Before the clamp, -10 gives round(-3.33) * 3 = -9 and -11 gives round(-3.67) * 3 = -12.
    return std::clamp(stufe, stummDB, lautestesDB);
}

// Reads each pair in both directions and keeps the order of first appearance without duplicates.
// With the pairs en/de and en/fr (fremd/eigen), "en" gives de, fr and "de" gives en.
std::vector<std::string> UebersetzenWahl::partner(std::string_view sprache,
                                                  const std::vector<Paar>& paare) {
    std::vector<std::string> gefunden;
    const auto nimm = [&](const std::string& code) {
        if (std::find(gefunden.begin(), gefunden.end(), code) == gefunden.end())
            gefunden.push_back(code);
    };
    for (const Paar& paar : paare) {
        if (paar.fremd == sprache) nimm(paar.eigen);
        if (paar.eigen == sprache) nimm(paar.fremd);
    }
    return gefunden;
}

std::vector<std::string> UebersetzenWahl::eigenOptionen(std::string_view fremd,
                                                        const std::vector<Paar>& paare) {
    const std::vector<std::string> partnerVonFremd = partner(fremd, paare);
    std::vector<std::string> optionen;
    // Walks eigenSprachen rather than the partners, so the result has that fixed order however the
    // pairs are sorted; angepasst relies on it when it takes the front as replacement.
    for (std::string_view sprache : eigenSprachen)
        if (std::find(partnerVonFremd.begin(), partnerVonFremd.end(), sprache) != partnerVonFremd.end())
            optionen.emplace_back(sprache);
    return optionen;
}

std::vector<std::string> UebersetzenWahl::sprechZielOptionen(std::string_view ichSpreche,
                                                             std::string_view fremd,
                                                             const std::vector<Paar>& paare) {
    std::vector<std::string> optionen = partner(ichSpreche, paare);
    const auto position = std::find(optionen.begin(), optionen.end(), fremd);
    // Moves fremd to the front and keeps the others in order: a, b, fremd, c becomes fremd, a, b,
    // c. If it is no partner, the list stays as it is.
    if (position != optionen.end()) std::rotate(optionen.begin(), position, position + 1);
    return optionen;
}

UebersetzenWahl UebersetzenWahl::angepasst(const std::vector<Paar>& paare) const {
    UebersetzenWahl wahl = *this;
    // No pairs means nothing to check against, so the choice is kept untouched.
    if (paare.empty()) return wahl;
    const auto enthaelt = [](const std::vector<std::string>& liste, const std::string& code) {
        return std::find(liste.begin(), liste.end(), code) != liste.end();
    };
    const std::vector<std::string> eigene = eigenOptionen(wahl.fremd, paare);
    // An empty list also keeps the stored language, since there is no replacement to offer.
    if (!eigene.empty() && !enthaelt(eigene, wahl.eigen)) wahl.eigen = eigene.front();
    if (wahl.ichSpreche != wahl.fremd) {
        const std::vector<std::string> ziele = sprechZielOptionen(wahl.ichSpreche, wahl.fremd, paare);
        // Unset is checked as fremd: if fremd is "en" but the only target is "fr", an unset choice
        // becomes "fr".
        if (!ziele.empty() && !enthaelt(ziele, wahl.sprechZielWahl.value_or(wahl.fremd)))
            wahl.sprechZielWahl = ziele.front();
    }
    // None already means fremd.
    if (wahl.sprechZielWahl == wahl.fremd) wahl.sprechZielWahl.reset();
    return wahl;
}

nlohmann::ordered_json encode(const UebersetzenWahl& wahl) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["an"] = wahl.an;
    json["fremd"] = wahl.fremd;
    json["eigen"] = wahl.eigen;
    json["hoerenUebersetzt"] = wahl.hoerenUebersetzt;
    json["ichSpreche"] = wahl.ichSpreche;
    json["sprechenUebersetzt"] = wahl.sprechenUebersetzt;
    // Left out when unset, which the decoder reads back as unset.
    if (wahl.sprechZielWahl) {
        json["sprechZiel"] = *wahl.sprechZielWahl;
    }
    json["meineStimmeDB"] = wahl.meineStimmeDB.db();
    json["andereDB"] = wahl.andereDB.db();
    // Derived from the level and not stored separately; the decoder uses it only when
    // meineStimmeDB cannot be read.
    json["stimmeStumm"] = wahl.meineStimmeDB.db() <= UebersetzenWahl::stummDB;
    json["untertitel"] = wahl.untertitel;
    json["kennzeichenEcke"] = std::string(rawValue(wahl.kennzeichenEcke));
    // std::map iterates in key order, so equal choices give equal bytes.
    nlohmann::ordered_json stimmen = nlohmann::ordered_json::object();
    for (const auto& [sprache, stimme] : wahl.stimmen) {
        stimmen[sprache] = stimme;
    }
    json["stimmen"] = std::move(stimmen);
    return json;
}

namespace {

// A member that is an object whose values are all texts; anything else reads as nothing.
std::optional<std::map<std::string, std::string>> textMap(const nlohmann::json& object,
                                                          std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_object()) {
        return std::nullopt;
    }
    std::map<std::string, std::string> result;
    for (auto entry = it->begin(); entry != it->end(); ++entry) {
        // One value that is no text discards the whole map, not just its entry.
        if (!entry.value().is_string()) {
            return std::nullopt;
        }
        result.emplace(entry.key(), entry.value().get<std::string>());
    }
    return result;
}

}  // namespace

base::Decoded<UebersetzenWahl> decodeUebersetzenWahl(const nlohmann::json& value,
                                                     base::DecodeContext& context) {
    if (!value.is_object()) {
        return base::unexpected(context.wrongKind(value, "Objekt"));
    }
    // The default-constructed choice supplies the fallback for most members below.
    UebersetzenWahl wahl;
    wahl.an = base::valueOr(value, "an", wahl.an);
    wahl.hoerenUebersetzt = base::valueOr(value, "hoerenUebersetzt", wahl.hoerenUebersetzt);
    wahl.sprechenUebersetzt = base::valueOr(value, "sprechenUebersetzt", wahl.sprechenUebersetzt);
    wahl.untertitel = base::valueOr(value, "untertitel", wahl.untertitel);

    // An empty "fremd" is kept as it is; only "ichSpreche" and "sprechZiel" treat "" as unset.
    wahl.fremd = base::valueOr(value, "fremd", wahl.fremd);

    wahl.eigen = base::valueOr(value, "eigen", wahl.eigen);
    // Checked before ichSpreche is read, because that falls back to eigen: an unlisted eigen with
    // no ichSpreche makes both "de".
    if (std::find(UebersetzenWahl::eigenSprachen.begin(), UebersetzenWahl::eigenSprachen.end(),
                  wahl.eigen) == UebersetzenWahl::eigenSprachen.end()) {
        wahl.eigen = "de";
    }

    const std::string ichSpreche = base::valueOr(value, "ichSpreche", std::string());
    wahl.ichSpreche = ichSpreche.empty() ? wahl.eigen : ichSpreche;

    // Needs fremd to be decoded already; a target equal to it is the same as none.
    if (const auto ziel = base::getString(value, "sprechZiel");
        ziel && !ziel->empty() && *ziel != wahl.fremd) {
        wahl.sprechZielWahl = *ziel;
    }

    // Older versions only knew muted or not for the own voice.
    const bool stumm = base::valueOr(value, "stimmeStumm", false);
    wahl.meineStimmeDB = base::getDouble(value, "meineStimmeDB")
                             .valueOr(stumm ? UebersetzenWahl::stummDB : UebersetzenWahl::standardDB);
    wahl.andereDB = base::getDouble(value, "andereDB").valueOr(UebersetzenWahl::standardDB);

    if (const auto ecke = base::getString(value, "kennzeichenEcke")) {
        // An unknown corner text keeps the default instead of failing the whole choice.
        wahl.kennzeichenEcke = kennzeichenEckeFromText(*ecke).value_or(wahl.kennzeichenEcke);
    }
    if (auto stimmen = textMap(value, "stimmen")) {
        wahl.stimmen = std::move(*stimmen);
    }
    return wahl;
}

}  // namespace tessora
