/*
 * Turns a JSON script file into a Skript whose events are checked and in time order. Settings are
 * read first because the events fall back on them, then each event is checked in file order, and
 * sorting comes last. The first problem found ends the reading with an error text, so no partial
 * script is returned.
 */
#include "TranskriptSkript.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

namespace transkriptprobe {

using nlohmann::json;
using tessora::base::unexpected;

tessora::base::Expected<Skript, std::string> leseSkript(const std::string& pfad) {
    std::ifstream ein(pfad, std::ios::binary);
    if (!ein) return unexpected("Skript nicht lesbar: " + pfad);
    std::stringstream text;
    text << ein.rdbuf();
    // With false as the last argument a syntax error gives a discarded value instead of an
    // exception, and the next line turns it into the error text.
    const json j = json::parse(text.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return unexpected("Skript ist kein JSON-Objekt: " + pfad);

    Skript skript;
    // A value of the wrong type counts as missing: "beginn": "5" gives the default 0.
    const auto zahl = [](const json& o, const char* k, double standard) {
        const auto it = o.find(k);
        return it != o.end() && it->is_number() ? it->get<double>() : standard;
    };
    const auto wort = [](const json& o, const char* k, const std::string& standard) {
        const auto it = o.find(k);
        return it != o.end() && it->is_string() ? it->get<std::string>() : standard;
    };
    skript.beginn = zahl(j, "beginn", 0);
    skript.eigen = wort(j, "eigen", skript.eigen);
    skript.fremd = wort(j, "fremd", skript.fremd);
    const auto liste = j.find("ereignisse");
    if (liste == j.end() || !liste->is_array()) return unexpected("Skript ohne \"ereignisse\"");
    static const std::map<std::string, Ereignis::Art> arten{
        {"zudadavizer", Ereignis::Art::zudadavizer}, {"zustimmung", Ereignis::Art::zustimmung},
        {"start", Ereignis::Art::start},             {"stopp", Ereignis::Art::stopp},
        {"sprachen", Ereignis::Art::sprachen},       {"satz", Ereignis::Art::satz},
        {"uebersetzung", Ereignis::Art::uebersetzung}};
    std::size_t index = 0;
    for (const json& e : *liste) {
        // Counts from zero in file order, so the name still fits the file although the events are
        // sorted later.
        const std::string wo = "ereignisse[" + std::to_string(index++) + "]";
        if (!e.is_object()) return unexpected(wo + " ist kein Objekt");
        // A missing "art" becomes the empty string, which is not in the map, and so ends in the
        // same error as an unknown one.
        const auto art = arten.find(wort(e, "art", ""));
        if (art == arten.end()) return unexpected(wo + ".art ist unbekannt");
        Ereignis ereignis;
        ereignis.art = art->second;
        // The default -1 marks a missing time, so 0 stays valid and a negative time is refused as
        // well.
        ereignis.nachS = zahl(e, "nach", -1);
        if (ereignis.nachS < 0) return unexpected(wo + ".nach fehlt");
        ereignis.hoeren = e.value("hoeren", false);
        ereignis.sprechen = e.value("sprechen", false);
        ereignis.eigen = wort(e, "eigen", skript.eigen);
        ereignis.fremd = wort(e, "fremd", skript.fremd);
        ereignis.sprecher = wort(e, "sprecher", "");
        ereignis.satz = static_cast<std::int64_t>(zahl(e, "satz", 0));
        ereignis.text = wort(e, "text", "");
        ereignis.dauerS = zahl(e, "dauer", 0);
        // Only these two kinds are played for a speaker; for the others the field is not checked.
        if ((ereignis.art == Ereignis::Art::satz || ereignis.art == Ereignis::Art::uebersetzung) &&
            (ereignis.sprecher != "ich" && ereignis.sprecher != "andere")) {
            return unexpected(wo + ".sprecher: ich oder andere");
        }
        skript.ereignisse.push_back(std::move(ereignis));
    }
    // Stable, so events at the same second keep their file order: a translation written after its
    // sentence, both at 3, still follows it. The player relies on the order, stepping its clock
    // only forward and taking the last event's time as the end.
    std::stable_sort(skript.ereignisse.begin(), skript.ereignisse.end(),
                     [](const Ereignis& a, const Ereignis& b) { return a.nachS < b.nachS; });
    return skript;
}

}  // namespace transkriptprobe
