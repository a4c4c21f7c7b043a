/*
 * Turns the JSON description of an interpreter run into a checked ZudadavizerKonfig, answers
 * questions about it and writes it back as JSON. Decoding runs through a Felder reader per object:
 * each key is read in turn, failures are collected there, and ergebnis yields the record or the
 * error. An older format is converted while decoding, so the rest of the program sees one shape
 * only. The queries derive languages, directions and speaking tempo from the stored texts on each
 * call and keep no state. Encoding uses the same key names as decoding, so keys must be changed on
 * both sides together.
 */
#include "NorvKamera/interpreter/ZudadavizerKonfig.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "base/JsonReading.h"
#include "NorvKamera/interpreter/KonfigLeser.h"

namespace tessora {

using namespace konfig_leser;

namespace {

// The pieces of a pair text between its "-", empty ones dropped ("-de--en-" gives de, en).
std::vector<std::string_view> stuecke(std::string_view text) {
    // The pieces are views into `text`, so the caller's string must outlive the result.
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (start <= text.size()) {
        // The min turns "no further dash" into the end of the text, so the last piece needs no
        // special case. For "de-en" the pieces are 0 to 2 and 3 to 5; start then becomes 6, past
        // the length of 5, and the loop ends.
        const std::size_t ende = std::min(text.find('-', start), text.size());
        if (ende > start) {
            result.push_back(text.substr(start, ende - start));
        }
        start = ende + 1;
    }
    return result;
}

// The whole text as a finite number, else none: from_chars alone takes "nan" and "inf" too,
// and a NaN threshold would break the ordering the tempo lookup sorts by.
std::optional<double> endlicheZahl(std::string_view text) {
    double value = 0;
    const char* ende = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), ende, value);
    // The comparison with ende refuses trailing characters: "0.3" is a number, "0.3s" is not.
    if (error != std::errc() || ptr != ende || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

KonfigErgebnis<VoiceOverMischer::Werte> voiceoverWerte(const nlohmann::json& value,
                                                       base::DecodeContext& context) {
    if (!value.is_object()) {
        return base::unexpected(falscherTyp(context));
    }
    auto werte = decodeVoiceOverWerte(value, context);
    if (!werte) {
        // Its keys are all optional numbers, so a failure is always a value of another kind.
        return base::unexpected(
            ZudadavizerFehler::konfig("„" + werte.error().path + "“ hat den falschen Typ"));
    }
    return std::move(werte).value();
}

}  // namespace

// Derived from `paar` on each call: "ro-de" gives "ro" here and "de" in zielSprache. A pair with
// only one piece gives that same language for both, since first and last are then the same.
std::string ZudadavizerKonfig::quelleSprache() const {
    const auto teile = stuecke(paar);
    return teile.empty() ? "ro" : std::string(teile.front());
}

std::string ZudadavizerKonfig::zielSprache() const {
    const auto teile = stuecke(paar);
    return teile.empty() ? "de" : std::string(teile.back());
}

std::optional<SprachRichtung> ZudadavizerKonfig::zerlegePaar(std::string_view text) {
    const auto teile = stuecke(text);
    // "de", "de-de" and "pt-BR-de" are all refused: one piece, two equal ones, and three, because
    // a dash inside a language code also separates.
    if (teile.size() != 2 || teile[0] == teile[1]) {
        return std::nullopt;
    }
    return SprachRichtung{std::string(teile[0]), std::string(teile[1])};
}

std::vector<SprachRichtung> ZudadavizerKonfig::richtungsPaare() const {
    std::vector<SprachRichtung> result;
    // A choice has three outcomes: "aus" adds nothing, a readable pair is taken as it stands, and
    // an absent or unreadable one falls back to the standard. The result therefore holds zero to
    // two pairs, and its length alone does not tell which direction is off.
    const auto richtung = [&](const std::optional<std::string>& wahl, SprachRichtung standard) {
        if (wahl == "aus") {
            return;
        }
        const auto gewaehlt = wahl ? zerlegePaar(*wahl) : std::nullopt;
        result.push_back(gewaehlt.value_or(std::move(standard)));
    };
    // With `paar` "ro-de" and no choices made, this gives ro to de for hearing and de to ro for
    // speaking.
    richtung(hoerenRichtung, {quelleSprache(), zielSprache()});
    richtung(sprechenRichtung, {zielSprache(), quelleSprache()});
    return result;
}

std::string ZudadavizerKonfig::kennzeichenBeschriftung() const {
    const auto it = sprachen.find(quelleSprache());
    if (it != sprachen.end() && it->second.kennzeichenText) {
        return *it->second.kennzeichenText;
    }
    return "AI translation";
}

double ZudadavizerKonfig::tempoFuer(double rueckstandS) const {
    // NaN and infinity get normal speed instead of being compared with the thresholds.
    if (!std::isfinite(rueckstandS)) {
        return 1.0;
    }
    std::vector<std::pair<double, double>> stufen;
    for (const auto& [schwelle, faktor] : tempo) {
        // Keys that are not plain finite numbers are skipped, so one bad threshold does not
        // disable the others.
        if (const auto wert = endlicheZahl(schwelle)) {
            stufen.emplace_back(*wert, faktor);
        }
    }
    // Stable, so that "0.3" and "0.30" keep their key order and the result never varies.
    std::stable_sort(stufen.begin(), stufen.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // Going from the largest threshold down, the first one not above the backlog is the right
    // step. With the default table, 0.1 s gives 1.0, 0.5 s gives 1.12, and 0.8 s gives 1.24, as
    // the threshold itself already counts.
    for (const auto& [schwelle, faktor] : stufen) {
        if (schwelle <= rueckstandS) {
            return faktor;
        }
    }
    return 1.0;
}

KonfigErgebnis<ZudadavizerKonfig::Sprache> decodeKonfigSprache(const nlohmann::json& value,
                                                               base::DecodeContext& context) {
    Felder felder(value, context);
    ZudadavizerKonfig::Sprache sprache;
    // The voice is the one key a language entry cannot do without; the others may be absent.
    felder.pflicht("stimme", text, sprache.stimme);
    felder.optional("raten", tabelleVon(zahl), sprache.raten);
    felder.optional("ersetzen", tabelleVon(text), sprache.ersetzen);
    felder.optional("kennzeichen_text", text, sprache.kennzeichenText);
    felder.optional("locale", text, sprache.locale);
    felder.optional("helfer_stimme", text, sprache.helferStimme);
    felder.optional("grundtempo", zahl, sprache.grundtempo);
    return felder.ergebnis(std::move(sprache));
}

KonfigErgebnis<ZudadavizerKonfig::Grenzen> decodeKonfigGrenzen(const nlohmann::json& value,
                                                               base::DecodeContext& context) {
    // Every key is optional here, so an empty object is valid and yields the defaults set in the
    // struct.
    Felder felder(value, context);
    ZudadavizerKonfig::Grenzen grenzen;
    felder.optional("bereit_s", zahl, grenzen.bereitS);
    felder.optional("erkennen_ms", zahl, grenzen.erkennenMs);
    felder.optional("uebersetzen_ms", zahl, grenzen.uebersetzenMs);
    felder.optional("vorlesen_ms", zahl, grenzen.vorlesenMs);
    felder.optional("anzahl", ganzeZahl, grenzen.anzahl);
    felder.optional("rueck_frist_s", zahl, grenzen.rueckFristS);
    return felder.ergebnis(grenzen);
}

KonfigErgebnis<ZudadavizerKonfig::Pruefen> decodeKonfigPruefen(const nlohmann::json& value,
                                                               base::DecodeContext& context) {
    Felder felder(value, context);
    ZudadavizerKonfig::Pruefen pruefen;
    // As with the limits, a partial object is enough: naming only "chrf_rot" leaves the other
    // checks at their defaults.
    felder.optional("rueck", wahrheitswert, pruefen.rueck);
    felder.optional("chrf_gelb", zahl, pruefen.chrfGelb);
    felder.optional("chrf_rot", zahl, pruefen.chrfRot);
    felder.optional("sicherheit_gelb", zahl, pruefen.sicherheitGelb);
    felder.optional("sicherheit_rot", zahl, pruefen.sicherheitRot);
    return felder.ergebnis(pruefen);
}

KonfigErgebnis<ZudadavizerKonfig> decodeZudadavizerKonfig(const nlohmann::json& value) {
    base::DecodeContext context;
    Felder felder(value, context);
    ZudadavizerKonfig konfig;

    // A missing "fassung" means the older format, so the start value must stay 1 and not the
    // record's own default of 2.
    std::int64_t fassung = 1;
    felder.optional("fassung", ganzeZahl, fassung);
    // A newer format is refused outright, because its keys could mean something this decoder does
    // not know. Reading goes on below, but the failure is kept in felder.
    if (fassung > ZudadavizerKonfig::hoechsteFassung) {
        felder.scheitere(ZudadavizerFehler::konfig(
            "Fassung " + std::to_string(fassung) + " ist neuer als diese App (kann bis " +
            std::to_string(ZudadavizerKonfig::hoechsteFassung) + ")"));
    }

    felder.pflicht("paar", text, konfig.paar);
    felder.optional("hoeren", text, konfig.hoerenRichtung);
    felder.optional("sprechen", text, konfig.sprechenRichtung);
    // Checked here because richtungsPaare would silently replace an unreadable choice with the
    // standard direction. An absent key and "aus" both pass; "de" or "de-de" fails with a text
    // quoting the value.
    for (const auto& richtung : {konfig.hoerenRichtung, konfig.sprechenRichtung}) {
        if (richtung && *richtung != "aus" && !ZudadavizerKonfig::zerlegePaar(*richtung)) {
            felder.scheitere(ZudadavizerFehler::konfig(
                "Richtung „" + *richtung + "“: erwartet „quelle-ziel“ oder „aus“"));
        }
    }

    felder.pflicht("kennzeichen", text, konfig.kennzeichen);
    felder.pflicht("sprachen", tabelleVon(decodeKonfigSprache), konfig.sprachen);
    felder.optional("quelle", listeVon(text), konfig.quelle);
    felder.optional("original", text, konfig.original);
    felder.optional("eigene_stimme", text, konfig.eigeneStimme);
    felder.optional("original_db", zahl, konfig.originalDB);
    felder.optional("eigene_stimme_db", zahl, konfig.eigeneStimmeDB);
    felder.optional("voiceover", voiceoverWerte, konfig.voiceover);
    felder.optional("untertitel", wahrheitswert, konfig.untertitel);
    felder.optional("texte_loggen", wahrheitswert, konfig.texteLoggen);
    felder.optional("tempo", tabelleVon(zahl), konfig.tempo);
    felder.optional("kennzeichen_hoehe", zahl, konfig.kennzeichenHoehe);
    felder.optional("kennzeichen_rand", zahl, konfig.kennzeichenRand);
    felder.optional("sicher", zahl, konfig.sicher);

    // Unknown corners and modes are no error: the first case stands in for them.
    if (const auto ecke = base::getString(value, "kennzeichen_ecke")) {
        // An unknown text puts the field's present value back, which is the default of the freshly
        // made record.
        konfig.kennzeichenEcke = kennzeichenEckeFromText(*ecke).value_or(konfig.kennzeichenEcke);
    }
    if (const auto art = base::getString(value, "begriffe_schutz")) {
        konfig.begriffeSchutz = begriffsschutzArtFromText(*art).value_or(konfig.begriffeSchutz);
    }

    felder.optional("grenzen", decodeKonfigGrenzen, konfig.grenzen);
    felder.optional("pruefen", decodeKonfigPruefen, konfig.pruefen);
    felder.optional("satzprotokoll", text, konfig.satzprotokoll);

    // The current format must bring both tables itself. For a lower number they are built from the
    // flat keys instead, but only if nothing has failed so far: a format that is too new also
    // lands in the second branch and must not be converted as if it were old.
    if (fassung == ZudadavizerKonfig::hoechsteFassung) {
        felder.pflicht("bausteine", tabelleVon(decodeKonfigBaustein), konfig.bausteine);
        felder.pflicht("weichen", tabelleVon(decodeKonfigWeiche), konfig.weichen);
    } else if (!felder.gescheitert()) {
        auto alt = altBausteine(value, context);
        if (alt) {
            konfig.bausteine = std::move(alt->first);
            konfig.weichen = std::move(alt->second);
        } else {
            felder.scheitere(alt.error());
        }
    }
    // Set after the branch above, which needs the number as it was read. From here on the record
    // has the new shape, and a later encode must say so, or the next decode would look for the old
    // flat keys.
    konfig.fassung = ZudadavizerKonfig::hoechsteFassung;
    return felder.ergebnis(std::move(konfig));
}

nlohmann::ordered_json encode(const ZudadavizerKonfig::Sprache& sprache) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["stimme"] = sprache.stimme;
    json["raten"] = sprache.raten;
    // Optional values that are unset are left out instead of being written as null, so an entry
    // read back has the same fields unset.
    if (sprache.ersetzen) json["ersetzen"] = *sprache.ersetzen;
    if (sprache.kennzeichenText) json["kennzeichen_text"] = *sprache.kennzeichenText;
    if (sprache.locale) json["locale"] = *sprache.locale;
    if (sprache.helferStimme) json["helfer_stimme"] = *sprache.helferStimme;
    if (sprache.grundtempo) json["grundtempo"] = *sprache.grundtempo;
    return json;
}

// No field is optional in this struct, so the defaults are written out too, and a stored
// configuration keeps its limits even if the defaults change later.
nlohmann::ordered_json encode(const ZudadavizerKonfig::Grenzen& grenzen) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["bereit_s"] = grenzen.bereitS;
    json["erkennen_ms"] = grenzen.erkennenMs;
    json["uebersetzen_ms"] = grenzen.uebersetzenMs;
    json["vorlesen_ms"] = grenzen.vorlesenMs;
    json["anzahl"] = grenzen.anzahl;
    json["rueck_frist_s"] = grenzen.rueckFristS;
    return json;
}

nlohmann::ordered_json encode(const ZudadavizerKonfig::Pruefen& pruefen) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["rueck"] = pruefen.rueck;
    json["chrf_gelb"] = pruefen.chrfGelb;
    json["chrf_rot"] = pruefen.chrfRot;
    json["sicherheit_gelb"] = pruefen.sicherheitGelb;
    json["sicherheit_rot"] = pruefen.sicherheitRot;
    return json;
}

nlohmann::ordered_json encode(const ZudadavizerKonfig& konfig) {
    // One helper serves three maps: the type of the entry picks the matching encode overload. Keys
    // come out in the sorted order of the map, since ordered_json keeps the order of insertion.
    const auto objekte = [](const auto& map) {
        nlohmann::ordered_json json = nlohmann::ordered_json::object();
        for (const auto& [key, entry] : map) {
            json[key] = encode(entry);
        }
        return json;
    };
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["fassung"] = konfig.fassung;
    json["paar"] = konfig.paar;
    // Absence has its own meaning here: no key stands for the main pair or its reverse, while
    // "aus" switches the direction off, so an unset choice must not be written as some text.
    if (konfig.hoerenRichtung) json["hoeren"] = *konfig.hoerenRichtung;
    if (konfig.sprechenRichtung) json["sprechen"] = *konfig.sprechenRichtung;
    json["kennzeichen"] = konfig.kennzeichen;
    json["quelle"] = konfig.quelle;
    json["original"] = konfig.original;
    json["eigene_stimme"] = konfig.eigeneStimme;
    if (konfig.originalDB) json["original_db"] = *konfig.originalDB;
    if (konfig.eigeneStimmeDB) json["eigene_stimme_db"] = *konfig.eigeneStimmeDB;
    json["voiceover"] = encode(konfig.voiceover);
    json["untertitel"] = konfig.untertitel;
    json["texte_loggen"] = konfig.texteLoggen;
    json["tempo"] = konfig.tempo;
    json["sprachen"] = objekte(konfig.sprachen);
    json["bausteine"] = objekte(konfig.bausteine);
    json["weichen"] = objekte(konfig.weichen);
    json["grenzen"] = encode(konfig.grenzen);
    json["pruefen"] = encode(konfig.pruefen);
    if (konfig.satzprotokoll) json["satzprotokoll"] = *konfig.satzprotokoll;
    json["kennzeichen_hoehe"] = konfig.kennzeichenHoehe;
    json["kennzeichen_rand"] = konfig.kennzeichenRand;
    json["sicher"] = konfig.sicher;
    // Both enums are stored as text, which the two FromText calls in the decoder turn back into
    // values.
    json["kennzeichen_ecke"] = std::string(rawValue(konfig.kennzeichenEcke));
    json["begriffe_schutz"] = std::string(rawValue(konfig.begriffeSchutz));
    return json;
}

}  // namespace tessora
