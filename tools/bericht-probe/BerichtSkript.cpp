/*
 * Turns a JSON script into a checked Skript, or into an error that names the faulty spot.
 * leseSkript reads the file, decodes the configuration and hands each entry of "ereignisse" with
 * its index to leseEreignis, which picks the kind of event by the member it finds and fills the
 * fields of that kind. The small readers below it return an error text that already holds the
 * path, and leseSkript wraps it in a SkriptFehler. The first error ends the reading. At the end
 * the events are put in time order and the end time is raised to the last event if need be.
 */
#include "BerichtSkript.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "base/JsonReading.h"

namespace tessora::berichtprobe {

namespace {

using Fehler = base::Expected<void, std::string>;

// The configuration the report is built with when the script brings none.
constexpr const char* standardKonfig = R"({"fassung": 2, "paar": "en-de",
    "kennzeichen": "~/k.png", "sprachen": {"de": {"stimme": "anna"}, "en": {"stimme": "anna"}},
    "bausteine": {"A": {"stufe": "erkennen", "art": "helfer"},
                  "B": {"stufe": "erkennen", "art": "apple-speech"},
                  "T": {"stufe": "uebersetzen", "art": "apple-translation"},
                  "V": {"stufe": "vorlesen", "art": "apple-voice"}},
    "weichen": {"standard": {"erkennen": ["A", "B"], "uebersetzen": ["T"], "vorlesen": ["V"],
                             "vergleich": {"erkennen": "B"}}}})";

// Names a spot in the script for error texts: wo(2, "t") gives "ereignisse[2].t".
std::string wo(std::size_t i, std::string_view key) {
    return "ereignisse[" + std::to_string(i) + "]." + std::string(key);
}

// Reads a required text. `ziel` is assigned on success alone, and the error names the full path,
// such as "ereignisse[0].satz.kanal: Text fehlt".
Fehler text(const nlohmann::json& objekt, std::string_view key, std::string& ziel,
            const std::string& pfad) {
    const auto wert = base::getString(objekt, key);
    if (!wert) return base::unexpected(pfad + "." + std::string(key) + ": Text fehlt");
    ziel = *wert;
    return {};
}

// For members that may be missing: absence becomes nullopt and raises no error.
std::optional<std::string> optionalerText(const nlohmann::json& objekt, std::string_view key) {
    const auto wert = base::getString(objekt, key);
    return wert ? std::optional<std::string>(*wert) : std::nullopt;
}

// Sentences and switches share these three texts; the first one missing decides the error.
Fehler richtung(const nlohmann::json& teil, Ereignis& ereignis, const std::string& pfad) {
    if (auto f = text(teil, "kanal", ereignis.kanal, pfad); !f) return f;
    if (auto f = text(teil, "quelle", ereignis.quelle, pfad); !f) return f;
    return text(teil, "ziel", ereignis.ziel, pfad);
}

Fehler nummer(const nlohmann::json& teil, Ereignis& ereignis, const std::string& pfad) {
    const auto satz = base::getInt(teil, "satz");
    if (!satz) return base::unexpected(pfad + ".satz: ganze Zahl fehlt");
    ereignis.satz = *satz;
    return {};
}

// The index `i` serves the error texts alone. It is the position in the file, since sorting comes
// later.
base::Expected<Ereignis, std::string> leseEreignis(const nlohmann::json& json, std::size_t i) {
    Ereignis ereignis;
    const auto t = base::getDouble(json, "t");
    // isfinite is needed beside the sign test because NaN passes `< 0` as false. leseSkript sorts
    // by t, and a sort with NaN among its keys has no valid order.
    if (!t || !std::isfinite(*t) || *t < 0) {
        return base::unexpected(wo(i, "t") + ": Zeit in Sekunden fehlt");
    }
    ereignis.t = *t;
    const auto teil = [&](std::string_view key) { return base::getObject(json, key); };
    // The first match in this chain decides, so an entry with both "satz" and "wechsel" is read as
    // a sentence and its switch is ignored.
    if (const auto satz = teil("satz")) {
        const std::string pfad = wo(i, "satz");
        ereignis.art = Ereignis::Art::satz;
        if (auto f = richtung(*satz, ereignis, pfad); !f) return base::unexpected(f.error());
        if (auto f = nummer(*satz, ereignis, pfad); !f) return base::unexpected(f.error());
        const auto felder = base::getObject(*satz, "felder");
        // Missing fields become an empty object, so the replay can walk over them without a check.
        ereignis.felder = felder ? *felder : nlohmann::json::object();
    } else if (const auto wechsel = teil("wechsel")) {
        const std::string pfad = wo(i, "wechsel");
        ereignis.art = Ereignis::Art::wechsel;
        if (auto f = richtung(*wechsel, ereignis, pfad); !f) return base::unexpected(f.error());
        std::string stufe;
        if (auto f = text(*wechsel, "stufe", stufe, pfad); !f) return base::unexpected(f.error());
        const auto gelesen = stufeAus(stufe);
        if (!gelesen) return base::unexpected(pfad + ".stufe: keine Stufe: " + stufe);
        ereignis.stufe = *gelesen;
        // Either side of a switch may be missing: a start has just "nach". A missing reason
        // becomes an empty text.
        ereignis.von = optionalerText(*wechsel, "von");
        ereignis.nach = optionalerText(*wechsel, "nach");
        ereignis.grund = optionalerText(*wechsel, "grund").value_or("");
    } else if (const auto rueck = teil("rueck")) {
        const std::string pfad = wo(i, "rueck");
        ereignis.art = Ereignis::Art::rueck;
        if (auto f = text(*rueck, "kanal", ereignis.kanal, pfad); !f) {
            return base::unexpected(f.error());
        }
        if (auto f = nummer(*rueck, ereignis, pfad); !f) return base::unexpected(f.error());
        // A back-translation without text is valid and reaches the log as nullopt.
        ereignis.text = optionalerText(*rueck, "text");
    } else if (const auto woerter = teil("vergleichswoerter")) {
        const std::string pfad = wo(i, "vergleichswoerter");
        ereignis.art = Ereignis::Art::vergleichsWoerter;
        if (auto f = text(*woerter, "kanal", ereignis.kanal, pfad); !f) {
            return base::unexpected(f.error());
        }
        if (auto f = text(*woerter, "name", ereignis.name, pfad); !f) {
            return base::unexpected(f.error());
        }
        const auto liste = base::getArray(*woerter, "woerter");
        // The list must be present but may be empty.
        if (!liste) return base::unexpected(pfad + ".woerter: Liste fehlt");
        for (const auto& wort : *liste) {
            ErkanntesWort gelesen;
            if (auto f = text(wort, "w", gelesen.w, pfad + ".woerter"); !f) {
                return base::unexpected(f.error());
            }
            // A missing "eu" counts as 0, the moment of the event itself. The value stays relative
            // here; the replay adds the host clock.
            gelesen.eu = base::valueOr(wort, "eu", 0.0);
            ereignis.woerter.push_back(std::move(gelesen));
        }
    } else if (const auto vergleich = teil("vergleich")) {
        ereignis.art = Ereignis::Art::vergleich;
        if (auto f = text(*vergleich, "kanal", ereignis.kanal, wo(i, "vergleich")); !f) {
            return base::unexpected(f.error());
        }
    } else {
        return base::unexpected("ereignisse[" + std::to_string(i) +
                                "]: weder satz, wechsel, rueck, vergleichswoerter noch vergleich");
    }
    return ereignis;
}

}  // namespace

// The error's keinJson flag separates a file that cannot be read or parsed from one with wrong
// content, because the caller gives the two different exit codes.
base::Expected<Skript, SkriptFehler> leseSkript(const std::string& pfad) {
    const auto inhaltlich = [](std::string text) {
        return base::unexpected(SkriptFehler{.keinJson = false, .text = std::move(text)});
    };
    std::ifstream datei(pfad, std::ios::binary);
    if (!datei) {
        return base::unexpected(SkriptFehler{.keinJson = true, .text = pfad + ": nicht lesbar"});
    }
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const std::string inhalt((std::istreambuf_iterator<char>(datei)),
                             std::istreambuf_iterator<char>());
    const auto json = base::parseJson(inhalt);
    if (!json) {
        return base::unexpected(SkriptFehler{
            .keinJson = true,
            .text = pfad + ": kein gültiges JSON: " + base::describe(json.error())});
    }
    if (!json->is_object()) return inhaltlich(pfad + ": kein JSON-Objekt");

    Skript skript;
    const auto konfigJson = base::getObject(*json, "konfig");
    // The script's configuration replaces the default as a whole; the two are not merged. Both go
    // through the same decoder, so the default has to satisfy its rules too.
    const auto konfig =
        decodeZudadavizerKonfig(konfigJson ? *konfigJson : nlohmann::json::parse(standardKonfig));
    if (!konfig) return inhaltlich("konfig: " + konfig.error().text);
    skript.konfig = *konfig;
    if (const auto kennungen = base::getObject(*json, "kennungen")) {
        for (const auto& [name, kennung] : kennungen->items()) {
            // An entry that is no text is skipped without an error, unlike a wrong value in an
            // event.
            if (kennung.is_string()) skript.kennungen[name] = kennung.get<std::string>();
        }
    }
    const auto ereignisse = base::getArray(*json, "ereignisse");
    if (!ereignisse) return inhaltlich("ereignisse: Liste fehlt");
    for (std::size_t i = 0; i < ereignisse->size(); ++i) {
        auto ereignis = leseEreignis((*ereignisse)[i], i);
        if (!ereignis) return inhaltlich(ereignis.error());
        skript.ereignisse.push_back(std::move(ereignis).value());
    }
    // The sort must be stable: events with the same t keep the order of the script, so a sentence
    // and its back-translation both at t = 2 are replayed as written.
    std::stable_sort(skript.ereignisse.begin(), skript.ereignisse.end(),
                     [](const Ereignis& a, const Ereignis& b) { return a.t < b.t; });
    // The end is never before the last event: with events up to 5, an "ende" of 3 or none gives 5,
    // and an "ende" of 40 stays 40. Without events the last time counts as 0.
    const double letzte = skript.ereignisse.empty() ? 0 : skript.ereignisse.back().t;
    skript.ende = std::max(base::valueOr(*json, "ende", letzte), letzte);
    return skript;
}

}  // namespace tessora::berichtprobe
